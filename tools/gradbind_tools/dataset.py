"""A run as one xarray Dataset: run.nc when the run wrote it (--netcdf),
else the same layout built from the text tables.

Built from the tables, every time series is a variable on `time` and every
end-of-run profile one on `x`; values printed as asterisks (too wide for
their field) are NaN. The tables print fewer digits than run.nc holds, and
a run that stopped may hold series of unequal lengths: each is then padded
with NaN to the longest."""

import math
import os

import numpy as np
import xarray as xr

from .common import ToolError, read_run_record, shown
from .tables import read_table

INPUTS = {"input_species.txt", "input_numerical.txt", "input_reaction.txt",
          "input_dataTools.txt"}
# The time-series tables (all others are profiles of the grid), for folders
# without a run record that lists the tables with their kinds.
SERIES = {"P_mass", "L_mass", "Pt_chemoShift", "Dual_D", "Dual_R", "Dual_tot",
          "chemPotl_P", "chemPotl_L", "chemPotl_PL", "E_Tr", "E_Ch", "Helmholtz",
          "Diss_D", "Diss_R", "Diss_tot", "deltaE_D", "deltaE_R", "deltaE_tot"}


def _table_kinds(folder, record):
    """[(file, is_series, long name)] of the run's tables, in the order of
    the record, which says their kind and what their values are."""
    listed = record.get("tables") if record else None
    if not isinstance(listed, list):
        listed = sorted(name for name in os.listdir(folder)
                        if name.endswith(".txt") and name not in INPUTS)
    kinds = []
    for entry in listed:
        name, kind, what = entry, None, None
        if isinstance(entry, dict):
            name, kind = entry.get("file"), entry.get("kind")
            columns = entry.get("columns")
            if isinstance(columns, list) and len(columns) == 2 and isinstance(columns[1], dict):
                what = columns[1].get("what")
        if not isinstance(name, str) or not name.endswith(".txt"):
            continue
        stem = name[:-len(".txt")]
        kinds.append((name, kind == "series" if kind else stem in SERIES,
                      what if isinstance(what, str) else stem))
    return kinds


def _padded(values, length):
    out = np.full(length, np.nan)
    out[:len(values)] = values
    return out


# The sample of the model's energy balance that run.json keeps (it has no
# table): run.nc holds it under these names on the dimension balance_time,
# whose coordinate the sample times are.
BALANCE_COLUMNS = [
    ("balance_time", "t", "time of the sample of the model's energy balance"),
    ("model_energy_released", "released",
     "free energy of the model released since time zero, F(0) - F(t)"),
    ("model_energy_dissipated", "dissipated",
     "energy the model dissipated since time zero, the time integral of D"),
    ("model_energy_residual", "residual",
     "relative residual of the model's balance, (released + exchanged - dissipated) / "
     "(released + exchanged)"),
    ("model_energy_exchanged", "exchanged",
     "free energy brought in through reservoir ends since time zero, the time integral of E "
     "(0 with closed ends)"),
]


def _balance_variables(record):
    series = ((record or {}).get("energy_balance") or {}).get("series") or {}
    if not series.get("t"):
        return {}
    return {name: ("balance_time",
                   np.array([math.nan if v is None else v for v in series.get(key) or []],
                            dtype=float),
                   {"long_name": what, "units": "1"})
            for name, key, what in BALANCE_COLUMNS}


def from_tables(folder):
    """The Dataset of a run folder built from its text tables."""
    record = read_run_record(folder)
    series, profiles, long_names = {}, {}, {}
    for name, is_series, what in _table_kinds(folder, record):
        table = read_table(os.path.join(folder, name))
        if table is not None:
            (series if is_series else profiles)[name] = table
            long_names[name] = what
    if not series and not profiles:
        raise ToolError(f"{shown(folder)}: no run.nc and no result table")
    time = max((t.x for t in series.values()), key=len, default=np.array([]))
    x = max((t.x for t in profiles.values()), key=len, default=np.array([]))
    variables = {}
    for name, table in series.items():
        variables[name[:-4]] = ("time", _padded(table.y, len(time)),
                                {"table": name, "long_name": long_names[name], "units": "1"})
    for name, table in profiles.items():
        variables[name[:-4]] = ("x", _padded(table.y, len(x)),
                                {"table": name, "long_name": long_names[name], "units": "1"})
    balance = _balance_variables(record)
    variables.update(balance)
    attributes = {"Conventions": "CF-1.8", "source": "text tables"}
    if record:
        for key in ("status", "version", "commit", "dt", "dt_source", "nt"):
            if isinstance(record.get(key), (str, int, float)) and not isinstance(record[key], bool):
                attributes[key] = record[key]
    coords = {"time": ("time", time, {"long_name": "time", "units": "1"}),
              "x": ("x", x, {"long_name": "position", "units": "1"})}
    if balance:
        coords["balance_time"] = variables.pop("balance_time")
    return xr.Dataset(variables, coords=coords, attrs=attributes)


def load(folder):
    """The run in `folder` as an xarray Dataset: its run.nc, or built from
    its tables when it has none."""
    if not os.path.isdir(folder):
        raise ToolError(f"{shown(folder)}: no such run folder")
    path = os.path.join(folder, "run.nc")
    if os.path.lexists(path):
        if not os.path.isfile(path) or os.path.islink(path):
            raise ToolError(f"{shown(path)}: not a regular file")
        try:
            return xr.open_dataset(path)
        except (OSError, ValueError) as error:
            raise ToolError(f"{shown(path)}: cannot be opened: {error}") from None
    return from_tables(folder)
