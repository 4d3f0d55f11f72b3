"""Companion tools of gradbind: figures of a run, parameter sweeps and the
results as xarray Datasets.

They speak to the program only through its options, its run record
run.json and its result files (tables, run.nc).
"""


def load(folder):
    """The run in `folder` as an xarray Dataset (see dataset.load)."""
    from .dataset import load as load_dataset
    return load_dataset(folder)
