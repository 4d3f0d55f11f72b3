"""The summary of a sweep: one row per point with its varied parameters,
its status and the key results of its tables, and a figure of each key
result against each varied parameter; the same as one dataset, summary.nc,
with a dimension `point` and the varied parameters as its coordinates.

Key results are taken only from complete points: a run that stopped has
tables up to its stop, which are not results of the study."""

import csv
import io
import json
import math
import os
import re
import sys
from dataclasses import dataclass

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import ticker  # noqa: E402

from . import settings  # noqa: E402
from .common import ToolError, read_run_record, replacing, write_atomically  # noqa: E402
from .labels import (TickLabels, distinct_texts, geometric, plain_number,  # noqa: E402
                     value_text, wrap_items)
from .points import read_joblog  # noqa: E402
from .sweep_dataset import parameter_value, point_coordinates  # noqa: E402
from .sweepfile import read_plan  # noqa: E402
from .tables import PLOT_LIMIT, RunTables  # noqa: E402


def _final(tables, name):
    table = tables.get(name)
    return table.last() if table is not None else None


def _drift(tables, name):
    table = tables.get(name)
    if table is None or len(table.y) == 0 or table.y[0] == 0.0:
        return None
    return (table.last() - table.y[0]) / table.y[0]


def _ratio(a, b):
    if a is None or b is None or b == 0.0:
        return None
    return a / b


def _max_qk(tables):
    table = tables.get("QK_ratio.txt")
    if table is None or not np.isfinite(table.y).any():
        return None
    return float(np.nanmax(np.abs(table.y - 1.0)))


def _peak(tables, name, of_time=False):
    """The largest value of a series, or the time of its first row there."""
    table = tables.get(name)
    if table is None or not np.isfinite(table.y).any():
        return None
    at = int(np.nanargmax(table.y))
    return float(table.x[at] if of_time else table.y[at])


def _balance(record, key):
    value = ((record or {}).get("energy_balance") or {}).get(key)
    return value if isinstance(value, (int, float)) and not isinstance(value, bool) else None


def _time_reached(record):
    """The time of the last state of the run: tf, or where it stopped at a
    steady state (--until-steady)."""
    dt, state = (record or {}).get("dt"), (record or {}).get("state")
    if not isinstance(dt, (int, float)) or not isinstance(state, int):
        return None
    return dt * (state - 1)


def _end_flux(record, key):
    """With reservoir ends, the flux of a total into the domain through an
    end at the last state (run.json's end_fluxes); None with closed ends."""
    fluxes = (record or {}).get("end_fluxes")
    value = fluxes.get(key) if isinstance(fluxes, dict) else None
    return float(value) if isinstance(value, (int, float)) else None


@dataclass
class Result:
    key: str          # the column of summary.csv, the variable of summary.nc
    label: str
    compute: object   # compute(tables, record) -> a number or None
    panel: str        # where summary.png draws it: "result", "energy" or "check"


# The key results of a complete point, in the columns of summary.csv. Each
# is read from the point's tables or its run record, as the program wrote
# them. The fluxes through reservoir ends (positive into the domain) are
# those of the last state, steady with --until-steady.
RESULTS = [
    Result("shift_peak", "peak chemotactic shift",
           lambda t, r: _peak(t, "Pt_chemoShift.txt"), "result"),
    Result("shift_peak_time", "time of the peak shift",
           lambda t, r: _peak(t, "Pt_chemoShift.txt", of_time=True), "result"),
    Result("shift_final", "final chemotactic shift",
           lambda t, r: _final(t, "Pt_chemoShift.txt"), "result"),
    Result("Helmholtz_final", "final Helmholtz free energy",
           lambda t, r: _final(t, "Helmholtz.txt"), "result"),
    Result("t_final", "time reached", lambda t, r: _time_reached(r), "result"),
    Result("flux_P_x0", "flux of P into the domain at x = 0",
           lambda t, r: _end_flux(r, "Pt_x0"), "result"),
    Result("flux_P_xwidth", "flux of P into the domain at x = width",
           lambda t, r: _end_flux(r, "Pt_xwidth"), "result"),
    Result("flux_L_x0", "flux of L into the domain at x = 0",
           lambda t, r: _end_flux(r, "Lt_x0"), "result"),
    Result("flux_L_xwidth", "flux of L into the domain at x = width",
           lambda t, r: _end_flux(r, "Lt_xwidth"), "result"),
    Result("Diss_tot_final", "final Diss_tot",
           lambda t, r: _final(t, "Diss_tot.txt"), "energy"),
    Result("deltaE_tot_final", "final deltaE_tot",
           lambda t, r: _final(t, "deltaE_tot.txt"), "energy"),
    Result("Diss_over_deltaE", "Diss_tot / deltaE_tot",
           lambda t, r: _ratio(_final(t, "Diss_tot.txt"), _final(t, "deltaE_tot.txt")), "energy"),
    Result("model_balance_residual", "residual of the model's energy balance",
           lambda t, r: _balance(r, "residual"), "check"),
    Result("mass_drift_P", "relative mass drift of P",
           lambda t, r: _drift(t, "P_mass.txt"), "check"),
    Result("mass_drift_L", "relative mass drift of L",
           lambda t, r: _drift(t, "L_mass.txt"), "check"),
    Result("max_abs_QK_minus_1", "largest |Q/K - 1|", lambda t, r: _max_qk(t), "check"),
]
# The panels of summary.png: the results first, then the design's energy
# tables, then apart the numerical checks (drifts and residuals near zero).
PANELS = [("result", "Results"), ("energy", "Energies of the design's tables"),
          ("check", "Numerical checks (should be near 0)")]


def _clean(value):
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def summarise(out):
    """(varied names, rows): one dict per point."""
    sweep, _ = read_plan(out)
    joblog = read_joblog(sweep.out)
    rows = []
    for index, values in enumerate(sweep.points):
        folder = sweep.point_dir(index)
        name = os.path.basename(folder)
        record = read_run_record(folder)
        row = {"index": index}
        row.update(zip(sweep.names, values))
        logged = joblog.get(name)
        if record is not None:
            row["status"], row["exit_code"] = record.get("status"), record.get("exit_status")
            row["message"] = record.get("message")
            row["dt"], row["nt"] = record.get("dt"), record.get("nt")
        else:
            row["status"] = logged[0] if logged else "not run"
            row["exit_code"] = (int(logged[1]) if logged and re.fullmatch("[0-9]{1,9}", logged[1])
                                else None)
            row["message"] = logged[2].removeprefix("gradbind: ") or None if logged else None
            row["dt"] = row["nt"] = None
        ran_with = sweep.ran_with(index) if row["status"] != "not run" else None
        row["run_settings"] = settings.describe(ran_with) if ran_with else None
        tables = RunTables(folder) if row["status"] == "complete" else None
        for result in RESULTS:
            row[result.key] = _clean(result.compute(tables, record)) if tables else None
        rows.append(row)
    return sweep, rows


def _csv_text(sweep, rows):
    columns = (["index"] + sweep.names + ["status", "exit_code", "message", "dt", "nt",
                                          "run_settings"] + [r.key for r in RESULTS])
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(columns)
    for row in rows:
        writer.writerow(["" if row[c] is None else repr(row[c]) if isinstance(row[c], float)
                         else row[c] for c in columns])
    return text.getvalue()


def _number(text):
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def _drawable(value):
    return value is not None and abs(value) <= PLOT_LIMIT


def _spans_decades(values):
    values = [v for v in values if v is not None]
    return bool(values) and min(values) > 0 and max(values) / min(values) >= 100


# Lines of one panel told apart where they coincide: each its own marker,
# the earlier ones larger, so that one drawn over another leaves it seen;
# a legend for as many lines as there are colours.
MARKERS = "osD^vP*Xph"
LEGEND_LIMIT = 10
TICK_LIMIT = 8


def _legend_texts(sweep, name):
    """The legend text of each combination of the other varied values."""
    others = [n for n in sweep.names if n != name]
    short = {n: distinct_texts([point[sweep.names.index(n)] for point in sweep.points])
             for n in others}
    return others, lambda key: ", ".join(f"{n} = {short[n][v]}" for n, v in zip(others, key))


# The parameters of the case a sweep varies, in the title of summary.png
# (as the first complete point ran them, those varied left out).
BASE_ITEMS = [("kd", "kd"), ("cq_init", "totals"), ("dc", "dc"), ("l", "l"), ("tf", "tf")]


def base_items(sweep, record):
    """The "name = value" items of the base case of a sweep, and what it varies."""
    parameters = (record or {}).get("parameters") or {}
    varied = {re.sub(r"\(.*", "", name) for name in sweep.names}
    items = [f"{label} = {value_text(parameters[key])}" for key, label in BASE_ITEMS
             if key in parameters and key not in varied]
    return items + ["varied: " + ", ".join(sweep.names)]


def _axis_of(axis, name, x_all, ticks):
    """The varied parameter's axis: logarithmic for values spaced so, a tick
    at each value when they are few."""
    if geometric(x_all):
        axis.set_xscale("log")
        axis.xaxis.set_major_locator(ticker.LogLocator(subs=(1.0, 2.0, 5.0)))
        axis.xaxis.set_major_formatter(ticker.FuncFormatter(lambda value, _: plain_number(value)))
        axis.xaxis.set_minor_formatter(ticker.NullFormatter())
    if len(ticks) <= TICK_LIMIT:
        # Few values: a tick at each, written as in the legends.
        axis.set_xticks(list(ticks), labels=list(ticks.values()))
        axis.set_xticks([], minor=True)
    axis.set_xlabel(name)


def _draw_result(axis, result, groups, name, complete, legend_text):
    for k, (group_key, members) in enumerate(groups.items()):
        pairs = sorted((_number(r[name]), r[result.key]) for r in members
                       if _drawable(_number(r[name])) and _drawable(r[result.key]))
        size = 7.5 - 4.5 * k / max(1, len(groups) - 1)
        axis.plot([p[0] for p in pairs], [p[1] for p in pairs],
                  marker=MARKERS[k % len(MARKERS)], markersize=size, color=f"C{k % 10}",
                  label=legend_text(group_key))
    if _spans_decades([row[result.key] for row in complete]):
        axis.set_yscale("log")
    axis.yaxis.set_major_formatter(TickLabels())
    axis.set_ylabel(result.label)
    axis.grid(True, alpha=0.3)


def plot_summary(sweep, rows, path):
    """Each key result against each varied parameter, one line per value of
    the other varied parameters. For each varied parameter a row of the
    results, one of the energies of the design's tables and, apart on grey,
    one of the numerical checks; the legend in a column beside them, the
    base case in the title."""
    complete = [row for row in rows if row["status"] == "complete"]
    if not complete or not sweep.names:
        figure = plt.figure(figsize=(6, 2))
        figure.text(0.5, 0.5, "no complete point to plot" if sweep.names else "nothing is varied",
                    ha="center", va="center")
        figure.savefig(path, dpi=100)
        plt.close(figure)
        return
    # The results some complete point has (the end fluxes only with reservoir ends).
    present = [r for r in RESULTS if any(row[r.key] is not None for row in complete)] or RESULTS
    panels = [(kind, title, [r for r in present if r.panel == kind]) for kind, title in PANELS]
    panels = [panel for panel in panels if panel[2]]
    columns = max(len(results) for _, _, results in panels)
    sections = []
    for name in sweep.names:
        others, legend_text = _legend_texts(sweep, name)
        groups = {}
        for row in complete:
            groups.setdefault(tuple(row[n] for n in others), []).append(row)
        legend = bool(others) and 1 < len(groups) <= LEGEND_LIMIT
        sections += [(name, groups, legend_text, legend, panel) for panel in panels]
    legends = any(section[3] for section in sections)
    width = 4.4 * columns + (2.6 if legends else 0)
    figure = plt.figure(figsize=(width, 3.2 * len(sections) + 1.0), layout="constrained")
    record = read_run_record(sweep.point_dir(complete[0]["index"]))
    failed = len(rows) - len(complete)
    head = (f"Sweep {sweep.out}: {len(complete)} complete points"
            + (f", {failed} not complete (left out)" if failed else ""))
    figure.suptitle(head + "\n" + wrap_items(base_items(sweep, record), width=int(width * 11)),
                    fontsize=11)
    for part, (name, groups, legend_text, legend, (kind, title, results)) in zip(
            figure.subfigures(len(sections), 1), sections):
        if kind == "check":
            part.set_facecolor("0.94")
        part.suptitle(f"{title}, against {name}", fontsize=10, x=0.01, ha="left",
                      fontweight="bold" if kind == "result" else "normal")
        grid = part.add_gridspec(1, columns + legends,
                                 width_ratios=[1] * columns + ([0.6] if legends else []))
        x_all = [_number(row[name]) for row in complete]
        texts = distinct_texts([row[name] for row in complete])
        ticks = dict(sorted((_number(t), short) for t, short in texts.items()
                            if _drawable(_number(t))))
        for place, result in enumerate(results):
            axis = part.add_subplot(grid[0, place])
            _draw_result(axis, result, groups, name, complete, legend_text)
            _axis_of(axis, name, x_all, ticks)
            if place == 0:
                handles, entries = axis.get_legend_handles_labels()
        if legend and kind == "result":
            side = part.add_subplot(grid[0, columns])
            side.axis("off")
            side.legend(handles, entries, loc="upper left",
                        fontsize=9, frameon=False, title=f"against {name}:", title_fontsize=9,
                        alignment="left")
    figure.savefig(path, dpi=100)
    plt.close(figure)


def write_summary_dataset(sweep, rows, path):
    """summary.nc: the key results and the status of every point on the
    dimension `point`, the varied parameters as coordinates. Without xarray
    (Debian: python3-xarray) it is left out, and standard error says so."""
    try:
        import xarray as xr
    except ImportError:
        print("gradbind-sweep: summary.nc not written: needs xarray (python3-xarray)",
              file=sys.stderr)
        return

    def numbers(key):
        return np.array([np.nan if row[key] is None else float(row[key]) for row in rows])

    coords = point_coordinates(sweep)
    variables = {"status": ("point", np.array([str(row["status"]) for row in rows], dtype=object),
                            {"long_name": "how the run of the point ended"})}
    for result in RESULTS:
        variables[result.key] = ("point", numbers(result.key),
                                 {"long_name": result.label, "units": "1"})
    variables["run_settings"] = ("point", np.array([row["run_settings"] or "" for row in rows],
                                                   dtype=object),
                                 {"long_name": "the run settings the point was last started with"})
    variables["dt"] = ("point", numbers("dt"), {"long_name": "time step used", "units": "1"})
    dataset = xr.Dataset(variables, coords=coords,
                         attrs={"Conventions": "CF-1.8", "title": "gradbind sweep",
                                "base": sweep.base, "varied": ", ".join(sweep.names)})
    with replacing(path) as tmp:
        dataset.to_netcdf(tmp)


def collect(out, fmt):
    """Writes summary.csv (or summary.json) and summary.png; returns the summary's path."""
    if not os.path.isdir(out):
        raise ToolError(f"{out}: no such sweep folder")
    sweep, rows = summarise(out)
    if fmt == "json":
        path = os.path.join(sweep.out, "summary.json")
        numeric = [{k: parameter_value(v) if k in sweep.names else v for k, v in row.items()}
                   for row in rows]
        write_atomically(path, json.dumps(numeric, indent=2) + "\n")
    else:
        path = os.path.join(sweep.out, "summary.csv")
        write_atomically(path, _csv_text(sweep, rows))
    write_summary_dataset(sweep, rows, os.path.join(sweep.out, "summary.nc"))
    png = os.path.join(sweep.out, "summary.png")
    with replacing(png) as tmp:
        plot_summary(sweep, rows, tmp)
    return path
