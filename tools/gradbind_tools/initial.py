"""The initial profiles of a run, drawn under its final ones: the snapshot
at t = 0 of run.nc when the run kept snapshots, else the end-of-run
profiles of the program itself run again on the run's parameter files to
t = 0 (no step taken) in a temporary folder. Nothing of the model is
computed here."""

import os
import subprocess
import sys
import tempfile

import numpy as np

from .common import ToolError
from .program import find_gradbind
from .tables import Table, read_table

INPUTS = ("input_species.txt", "input_numerical.txt", "input_reaction.txt",
          "input_dataTools.txt")
# The profile tables of the concentrations and their snapshots in run.nc.
PROFILES = {"Pt.txt": "snapshot_Pt", "Lt.txt": "snapshot_Lt", "P.txt": "snapshot_P",
            "L.txt": "snapshot_L", "PL.txt": "snapshot_PL", "PL2.txt": "snapshot_PL2"}


def _from_snapshots(run_dir):
    path = os.path.join(run_dir, "run.nc")
    if not os.path.isfile(path) or os.path.islink(path):
        return None
    try:
        import xarray as xr
        with xr.open_dataset(path) as dataset:
            if "snapshot_time" not in dataset or dataset["snapshot_time"].size == 0 \
                    or dataset["snapshot_time"].values[0] != 0.0:
                return None
            x = dataset["x"].values
            return {table: Table(table, x, dataset[name].values[0], 0, 0, 0)
                    for table, name in PROFILES.items() if name in dataset}
    except (ImportError, OSError, ValueError):
        return None


def _from_program(run_dir, record):
    """The profiles at t = 0 of the run's parameter files: those of the run
    folder, with the run's --set again when the run wrote into the folder of
    its files (which then do not hold them), from the same earlier run when
    it was started by --initial-state."""
    if not all(os.path.isfile(os.path.join(run_dir, name)) for name in INPUTS):
        return None, "the run folder holds no parameter files"
    record = record or {}
    in_place = record.get("out_dir") == record.get("run_dir")
    overrides = record.get("overrides") if in_place else []
    try:
        program = find_gradbind(beside=os.path.dirname(os.path.realpath(sys.argv[0])))
    except ToolError as error:
        return None, str(error)
    with tempfile.TemporaryDirectory(prefix="gradbind-initial-") as folder:
        command = [program]
        for text in (overrides or []) + ["tf=0"]:
            command += ["--set", text]
        # A run that started from an earlier one starts from its last state again.
        earlier = (record.get("initial_state") or {}).get("run_dir")
        if isinstance(earlier, str) and earlier:
            command += ["--initial-state", earlier]
        command += ["--auto-dt", "--threads", "1", "--no-progress", "--out", folder, run_dir]
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, errors="replace")
        if result.returncode != 0:
            lines = result.stderr.strip().splitlines()
            return None, f"gradbind to t = 0 failed: {lines[-1] if lines else result.returncode}"
        try:
            tables = {name: read_table(os.path.join(folder, name)) for name in PROFILES}
        except ToolError as error:
            return None, str(error)
    return {name: table for name, table in tables.items() if table is not None}, None


def initial_profiles(run_dir, record):
    """({table: Table} of the concentration profiles at t = 0, or {}, and
    why they are missing, or None)."""
    taken = _from_snapshots(run_dir)
    if taken:
        return taken, None
    profiles, why = _from_program(run_dir, record)
    if profiles is not None and not any(np.isfinite(t.y).any() for t in profiles.values()):
        return {}, "no finite initial value"
    return profiles or {}, why
