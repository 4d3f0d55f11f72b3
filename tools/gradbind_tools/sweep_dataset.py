"""A sweep as one xarray Dataset: every point's series and profiles on the
dimension `point`, the varied parameters as its coordinates.

The points of a sweep need not share their axes: --auto-dt gives each its
own step, so its own times, and a varied grid its own x. Each point keeps
its own: a dimension DIM of a point (time, x, snapshot_time, balance_time)
becomes DIM_index, and DIM a coordinate on (point, DIM_index); the points
are padded with NaN to the longest. A point without results (it failed
before it wrote any) is NaN throughout."""

import math
import os
import re

import numpy as np

from .common import ToolError, read_run_record
from .points import read_joblog
from .sweepfile import read_plan


def variable_name(parameter):
    """A netCDF name of a varied parameter: kd(1) is kd_1, nu(1,2) nu_1_2."""
    return re.sub(r"_+$", "", re.sub(r"[^A-Za-z0-9_]+", "_", parameter))


def parameter_value(text):
    """A parameter's text as the number it is, or the text."""
    for kind in (int, float):
        try:
            value = kind(text)
        except ValueError:
            continue
        return value if math.isfinite(value) else text
    return text


def point_coordinates(sweep):
    """The coordinates of the dimension point: its index and each varied
    parameter (numbers where every value is one)."""
    coords = {"point": ("point", np.arange(len(sweep.points)), {"long_name": "index of the point"})}
    for number, name in enumerate(sweep.names):
        values = [parameter_value(point[number]) for point in sweep.points]
        if all(isinstance(v, (int, float)) for v in values):
            values = np.array(values, dtype=float)
        else:
            values = np.array([str(v) for v in values], dtype=object)
        coords[variable_name(name)] = ("point", values, {"long_name": name, "units": "1"})
    return coords


def point_status(sweep):
    """How the run of each point ended: as its run record says, else as the
    job log says (a point that failed before it wrote one), else not run."""
    joblog = read_joblog(sweep.out)
    statuses = []
    for index in range(len(sweep.points)):
        record = read_run_record(sweep.point_dir(index))
        logged = joblog.get(os.path.basename(sweep.point_dir(index)))
        statuses.append(record.get("status") if record else logged[0] if logged else "not run")
    return statuses


def _point(folder):
    """The Dataset of one point, read into memory, or an empty one."""
    import xarray as xr

    from .dataset import load
    try:
        with load(folder) as dataset:
            return dataset.load()
    except ToolError:
        return xr.Dataset()


def _own_axes(dataset):
    """{name: (dims, values, attrs)} of every variable of a point, its
    dimensions that are axes renamed DIM_index."""
    axes = {dim for dim in dataset.dims if dim in dataset.variables}
    return {name: (tuple(f"{d}_index" if d in axes else d for d in variable.dims),
                   variable.values, dict(variable.attrs))
            for name, variable in dataset.variables.items()}


def _stacked(points, name, sizes):
    """One variable over the points: padded with NaN, NaN where a point lacks it."""
    dims, _, attrs = next(p[name] for p in points if name in p)
    stack = np.full((len(points),) + tuple(sizes[d] for d in dims), np.nan)
    for number, point in enumerate(points):
        if name in point:
            values = point[name][1]
            stack[(number,) + tuple(slice(0, n) for n in values.shape)] = values
    return ("point",) + dims, stack, attrs


def load_sweep(folder):
    """The sweep in `folder` as one Dataset over its points (see above)."""
    import xarray as xr

    sweep, _ = read_plan(folder)
    datasets = [_point(sweep.point_dir(index)) for index in range(len(sweep.points))]
    points = [_own_axes(dataset) for dataset in datasets]
    sizes = {}
    for point in points:
        for dims, values, _ in point.values():
            for dim, size in zip(dims, values.shape):
                sizes[dim] = max(sizes.get(dim, 0), size)
    names = list(dict.fromkeys(name for point in points for name in point))
    axes = {name for dataset in datasets for name in dataset.coords}
    variables, coords = {}, point_coordinates(sweep)
    for name in names:
        (coords if name in axes else variables)[name] = _stacked(points, name, sizes)
    variables["status"] = ("point", np.array(point_status(sweep), dtype=object),
                           {"long_name": "how the run of the point ended"})
    return xr.Dataset(variables, coords=coords,
                      attrs={"Conventions": "CF-1.8", "title": "gradbind sweep",
                             "base": sweep.base, "varied": ", ".join(sweep.names)})
