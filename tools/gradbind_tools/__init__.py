"""Companion tools of gradbind: figures of a run, parameter sweeps, runs
from Python and the results as xarray Datasets.

They speak to the program only through its options, its run record
run.json and its result files (tables, run.nc).
"""

from .program import RunFailed, RunNote, run  # noqa: F401


def load(folder):
    """The run in `folder` as an xarray Dataset (see dataset.load)."""
    from .dataset import load as load_dataset
    return load_dataset(folder)


def load_sweep(folder):
    """The sweep in `folder` as one xarray Dataset over its points (see
    sweep_dataset.load_sweep)."""
    from .sweep_dataset import load_sweep as load_sweep_dataset
    return load_sweep_dataset(folder)
