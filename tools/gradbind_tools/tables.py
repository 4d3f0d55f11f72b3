"""Reading the result tables: two comma-separated columns, no header.

Values too wide for their field were printed as asterisks, non-finite ones
as NaN, Infinity or -Infinity. Both become NaN here, so that a plot shows
them as gaps, and both are counted so that the gap can be explained. So do
values beyond PLOT_LIMIT in size, which no table of the program holds (its
fields are far narrower) and whose spans and margins would overflow a double."""

import math
import os
from dataclasses import dataclass

import numpy as np

from .common import ToolError, open_regular

PLOT_LIMIT = 1e300


@dataclass
class Table:
    name: str
    x: np.ndarray
    y: np.ndarray
    asterisks: int    # values printed as asterisks (too wide for the field)
    nonfinite: int    # values printed as NaN or +-Infinity
    outside: int      # values beyond +-PLOT_LIMIT

    @property
    def gaps(self):
        return self.asterisks + self.nonfinite + self.outside

    def last(self):
        """The value of the last line (NaN for an empty table)."""
        return float(self.y[-1]) if len(self.y) else math.nan


def _field(text, counts):
    text = text.strip()
    if text and text.strip("*") == "":
        counts[0] += 1
        return math.nan
    value = float(text)
    if not math.isfinite(value):
        counts[1] += 1
        return math.nan
    if abs(value) > PLOT_LIMIT:
        counts[2] += 1
        return math.nan
    return value


def plottable(values):
    """values with what cannot be drawn (not finite, beyond PLOT_LIMIT) as NaN."""
    values = np.asarray(values, dtype=float)
    with np.errstate(invalid="ignore"):
        return np.where(np.abs(values) <= PLOT_LIMIT, values, np.nan)


def read_table(path):
    """The table at path, or None when the file does not exist."""
    try:
        with open_regular(path, encoding="ascii", errors="replace") as stream:
            text = stream.read()
    except FileNotFoundError:
        return None
    # The part after the last line feed is empty, or the partial last line
    # of a table still being written: leave it out.
    complete = text.split("\n")[:-1]
    counts = [0, 0, 0]
    xs, ys = [], []
    for number, line in enumerate(complete, start=1):
        parts = line.split(",")
        if len(parts) != 2:
            raise ToolError(f"{path}: line {number}: not two comma-separated columns")
        try:
            xs.append(_field(parts[0], counts))
            ys.append(_field(parts[1], counts))
        except ValueError:
            raise ToolError(f"{path}: line {number}: not a number") from None
    return Table(os.path.basename(path), np.array(xs, dtype=float),
                 np.array(ys, dtype=float), *counts)


class RunTables:
    """The tables of one run folder, read once each when first asked for,
    and its run record (None when not given)."""

    def __init__(self, folder, record=None):
        self.folder = folder
        self.record = record
        self._cache = {}

    def get(self, name):
        if name not in self._cache:
            self._cache[name] = read_table(os.path.join(self.folder, name))
        return self._cache[name]

    def exists(self, name):
        """Whether the table is there: a FIFO or a folder of its name counts,
        so that reading it refuses it rather than skip it unsaid."""
        return os.path.exists(os.path.join(self.folder, name))
