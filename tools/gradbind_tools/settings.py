"""The keys of a sweep file that become options of every point's command.

Two kinds, told apart by what a change of them does to a study:

- POINT_KEYS change what a point computes (the physics or the moment it
  ends, like [set] does): a sweep folder holds the points of one value of
  each, and running it again with another is refused. Reservoir ends
  (`ends`) and a stop at steady state (`until_steady`) belong here.
- RUN_SETTINGS change how a point is run and what it writes, not what it
  computes: running a sweep folder again with other run settings is
  accepted, runs the points that did not complete with them, and keeps the
  complete ones; sweep.json records which settings ran each point.

A new key is one entry of either list: its name in the file and in
sweep.json, its default, its check, and the options it adds to a point's
command line. Values are kept as the file gives them (checked), in
sweep.json too, so one check reads both."""

import math
from dataclasses import dataclass

from .common import ToolError


@dataclass(frozen=True)
class Setting:
    key: str
    default: object
    check: object      # check(value) -> the value, or None when it is not one
    expects: str       # what check takes, for the message
    options: object    # options(value) -> the command-line options of the value
    resumes: bool = False  # `gradbind --resume` takes it anew (threads)

    def read(self, data, label):
        """The value of the key in data (the default when absent, or null in
        a plan where the default is "not given"), checked."""
        if data.get(self.key) is None:
            return self.default
        value = self.check(data[self.key])
        if value is None:
            raise ToolError(f"{label}: {self.key} must be {self.expects}")
        return value


def _boolean(value):
    return value if isinstance(value, bool) else None


def _number(value):
    return None if isinstance(value, bool) or not isinstance(value, (int, float)) else value


def _positive_integer(value):
    return value if _number(value) is not None and isinstance(value, int) and value >= 1 else None


def _positive_time(value):
    value = _number(value)
    return float(value) if value is not None and math.isfinite(value) and value > 0 else None


def _tolerance(value):
    value = _number(value)
    return value if value is not None and 0 < value < 1 else None


def _ends(value):
    return value if value in ("closed", "reservoir") else None


def _integrator(value):
    return value if value in ("explicit", "bdf") else None


def number_text(value):
    """A number as --set and the options take it: the shortest text that
    reads back to the same double, integers as integers."""
    return repr(value) if isinstance(value, float) else str(value)


def _flag(option):
    return lambda value: [option] if value else []


def _valued(option):
    return lambda value: [] if value is None else [option, number_text(value)]


POINT_KEYS = [
    Setting("ends", "closed", _ends, '"closed" or "reservoir"',
            lambda value: [] if value == "closed" else ["--ends", value]),
    Setting("until_steady", None, _positive_time, "a number above 0", _valued("--until-steady")),
]

RUN_SETTINGS = [
    Setting("threads", 1, _positive_integer, "an integer of at least 1",
            _valued("--threads"), resumes=True),
    Setting("auto_dt", False, _boolean, "true or false", _flag("--auto-dt")),
    Setting("integrator", "explicit", _integrator, '"explicit" or "bdf"',
            lambda value: [] if value == "explicit" else ["--integrator", value]),
    Setting("rtol", None, _tolerance, "a number above 0 and below 1", _valued("--rtol")),
    Setting("atol", None, _tolerance, "a number above 0 and below 1", _valued("--atol")),
    Setting("netcdf", False, _boolean, "true or false", _flag("--netcdf")),
    Setting("snapshot_interval", None, _positive_time, "a time above 0",
            _valued("--snapshot-interval")),
    Setting("series_interval", None, _positive_time, "a time above 0",
            _valued("--series-interval")),
]

KEYS = {s.key for s in POINT_KEYS + RUN_SETTINGS}


def read_all(entries, data, label):
    """{key: value} of every entry, from a sweep file or a plan."""
    return {s.key: s.read(data, label) for s in entries}


def options(entries, values):
    """The command-line options of the values, in the order of the entries."""
    return [option for s in entries for option in s.options(values[s.key])]


def resumable_with(before, now):
    """Whether a point started with the run settings `before` goes on from
    its checkpoint under `now`: only those --resume takes anew may differ."""
    return all(before.get(s.key, s.default) == now[s.key] for s in RUN_SETTINGS if not s.resumes)


def describe(values, defaults_too=False):
    """"integrator=bdf rtol=1e-09": the run settings that are not defaults."""
    items = [f"{s.key}={_shown(values[s.key])}" for s in RUN_SETTINGS
             if defaults_too or values[s.key] != s.default]
    return " ".join(items) or "defaults"


def _shown(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return number_text(value) if isinstance(value, (int, float)) else str(value)


def changes(before, now):
    """"integrator: explicit -> bdf, ...": the run settings that differ."""
    return ", ".join(f"{s.key}: {_shown(before.get(s.key, s.default))} -> {_shown(now[s.key])}"
                     for s in RUN_SETTINGS if before.get(s.key, s.default) != now[s.key])
