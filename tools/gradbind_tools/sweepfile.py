"""The sweep file (TOML) and the points of a parameter study.

    base = "examples/one_reaction"     # case folder (relative to this file)
    out = "study-kd"                   # sweep folder (relative to this file; default
                                       # run-NAME in the current folder)
    mode = "grid"                      # "grid": every combination; "zip": paired lists
    # the run settings (settings.RUN_SETTINGS), which may change between runs:
    auto_dt = true                     # run each point with --auto-dt
    threads = 1                        # --threads of each run
    integrator = "bdf"                 # --integrator of each run ("explicit" by default)
    rtol = 1e-9                        # with bdf: --rtol and --atol of each run
    atol = 1e-13
    netcdf = true                      # each run also writes run.nc (--netcdf)
    snapshot_interval = 0.001          # keeps profile snapshots (implies netcdf)
    series_interval = 0.001            # rows of the time series at the multiples of it
    ends = "reservoir"                 # --ends of each run ("closed" by default)
    until_steady = 1e-6                # --until-steady of each run (to tf by default)
    [set]                              # fixed overrides
    tf = 0.01
    [vary]                             # varied parameters
    "kd(1)" = { start = 0.01, stop = 1.0, num = 5, log = true }
    "dc(2)" = [0.5, 1.0]

Values are written as gradbind's --set takes them: integers as integers,
reals with the shortest text that reads back to the same double, a list
(a whole parameter list) joined by commas, a string as it stands."""

import csv
import io
import itertools
import json
import math
import os
import re
import tomllib
from dataclasses import dataclass, field

from . import settings
from .common import ToolError, open_regular, refuse_control, shown

NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(\(\s*\d+\s*(,\s*\d+\s*)?\))?")
KEYS = {"base", "out", "mode", "set", "vary"} | settings.KEYS
# The most points a sweep may have: each is a run folder and a line of
# points.csv, and their count is known before any value is made.
MAX_POINTS = 10**6


@dataclass
class Sweep:
    base: str        # absolute case folder
    out: str         # absolute sweep folder
    fixed: list      # [(name, text)] overrides of every point
    names: list      # varied names
    points: list     # [[text per varied name]] per point
    mode: str
    physics: dict    # {key: value} of settings.POINT_KEYS
    settings: dict   # {key: value} of settings.RUN_SETTINGS
    # Every set of run settings the sweep folder was run with, and for each
    # point the index of the one it was last started with (None: never).
    settings_used: list = field(default_factory=list)
    started_with: list = field(default_factory=list)

    @property
    def threads(self):
        return self.settings["threads"]

    def point_dir(self, index):
        return os.path.join(self.out, f"p{index:04d}")

    def command(self, gradbind, index):
        """The command line of one point."""
        line = [gradbind]
        for name, text in self.fixed + list(zip(self.names, self.points[index])):
            line += ["--set", f"{name}={text}"]
        line += ["--out", self.point_dir(index)]
        line += settings.options(settings.POINT_KEYS, self.physics)
        line += settings.options(settings.RUN_SETTINGS, self.settings)
        return line + [self.base]

    def resume_command(self, gradbind, index):
        """The command line that goes on with a point from its checkpoint."""
        return [gradbind, "--resume", self.point_dir(index), "--threads", str(self.threads)]

    def resumable(self, index):
        """Whether a checkpoint of the point may go on under the current run
        settings: it was started with the same ones (but those a resume
        takes anew), or before sweep folders recorded them."""
        started = self.started_with[index] if index < len(self.started_with) else None
        if started is None or started >= len(self.settings_used):
            return True
        return settings.resumable_with(self.settings_used[started], self.settings)

    def identity(self):
        """What makes a sweep folder this sweep's: compared when it is run
        again. The run settings may change; these may not."""
        return {"base": self.base, "set": [list(pair) for pair in self.fixed],
                "vary": self.names, "mode": self.mode, "points": len(self.points),
                **self.physics}

    def plan(self):
        """sweep.json: the identity, the run settings, and which ran each point."""
        return {**self.identity(), **self.settings, "settings_used": self.settings_used,
                "started_with": self.started_with}

    def start(self, indices):
        """Records that the points of indices are run with the current settings."""
        if self.settings not in self.settings_used:
            self.settings_used.append(dict(self.settings))
        current = self.settings_used.index(self.settings)
        self.started_with += [None] * (len(self.points) - len(self.started_with))
        for index in indices:
            self.started_with[index] = current

    def ran_with(self, index):
        """The run settings a point was last started with, or None."""
        started = self.started_with[index] if index < len(self.started_with) else None
        return self.settings_used[started] if started is not None else None

    def points_csv(self):
        text = io.StringIO()
        writer = csv.writer(text, lineterminator="\n")
        writer.writerow(["index"] + self.names)
        for index, values in enumerate(self.points):
            writer.writerow([index] + values)
        return text.getvalue()


def render(value, where):
    """The --set text of one TOML value."""
    if isinstance(value, bool):
        raise ToolError(f"{where}: true/false is not a parameter value (switches are 1 or 0)")
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if not math.isfinite(value):
            raise ToolError(f"{where}: {value} is not a finite number")
        return repr(value)
    if isinstance(value, str):
        if not value.strip():
            raise ToolError(f"{where}: {value!r} is not a parameter value")
        return value.strip()
    if isinstance(value, list) and value and not any(isinstance(v, (list, dict)) for v in value):
        return ",".join(render(v, where) for v in value)
    raise ToolError(f"{where}: {shown(repr(value))} is not a parameter value")


def range_size(given, where):
    """The num of { start, stop, num, log }, its form checked."""
    unknown = set(given) - {"start", "stop", "num", "log"}
    if unknown or not {"start", "stop", "num"} <= set(given):
        raise ToolError(f"{where}: a range is {{ start, stop, num, log = true|false }}")
    start, stop, num, log = given["start"], given["stop"], given["num"], given.get("log", False)
    if not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in (start, stop)):
        raise ToolError(f"{where}: start and stop must be numbers")
    if not isinstance(num, int) or isinstance(num, bool) or num < 1:
        raise ToolError(f"{where}: num must be an integer of at least 1")
    if not isinstance(log, bool):
        raise ToolError(f"{where}: log must be true or false")
    if log and (start <= 0 or stop <= 0):
        raise ToolError(f"{where}: a logarithmic range needs start > 0 and stop > 0")
    return num


def spaced(given):
    """The values of { start, stop, num, log } (checked by range_size)."""
    start, stop, num, log = given["start"], given["stop"], given["num"], given.get("log", False)
    if num == 1:
        return [start]
    if log:
        low, high = math.log10(start), math.log10(stop)
        values = [10.0 ** (low + (high - low) * i / (num - 1)) for i in range(num)]
    elif isinstance(start, int) and isinstance(stop, int) and (stop - start) % (num - 1) == 0:
        return [start + (stop - start) // (num - 1) * i for i in range(num)]
    else:
        values = [start + (stop - start) * i / (num - 1) for i in range(num)]
    values[0], values[-1] = float(start), float(stop)
    return values


def _name(name, where):
    if not NAME.fullmatch(name):
        raise ToolError(f"{where}: {shown(repr(name))} is not a parameter name like kd(1) or tf")
    return re.sub(r"\s+", "", name)


def _key_name(where, key, item):
    """out, [vary], [vary] kd(1), [vary] kd(1).start: where a key is in the file."""
    if not where:
        return f"[{key}]" if isinstance(item, dict) else key
    if where.startswith("[") and " " not in where:
        return f"{where} {key}"
    return f"{where}.{key}"


def refuse_control_strings(label, value, where=""):
    """Refuses a control character in any key or string of the sweep file,
    before any of it is used: each ends up in a command, a script or a log."""
    if isinstance(value, str):
        refuse_control(value, f"{label}: {where}")
    elif isinstance(value, dict):
        for key, item in value.items():
            refuse_control(key, f"{label}: a key of {where or 'the file'}")
            refuse_control_strings(label, item, _key_name(where, shown(key), item))
    elif isinstance(value, list):
        for number, item in enumerate(value, start=1):
            refuse_control_strings(label, item, f"{where}[{number}]")


def _read_toml(path):
    try:
        with open_regular(path, "rb") as stream:
            return tomllib.load(stream)
    except FileNotFoundError:
        raise ToolError(f"{shown(path)}: no such sweep file") from None
    except UnicodeDecodeError:
        raise ToolError(f"{shown(path)}: not valid TOML: not UTF-8 text") from None
    except tomllib.TOMLDecodeError as error:
        raise ToolError(f"{shown(path)}: not valid TOML: {error}") from None


def count_points(path, mode, vary_table):
    """The number of points, counted from the sizes of the lists and ranges
    before any of them is expanded; refused above MAX_POINTS."""
    sizes = []
    for key, given in vary_table.items():
        where = f"{path}: [vary] {shown(key)}"
        if isinstance(given, dict):
            sizes.append(range_size(given, where))
        elif isinstance(given, list) and given:
            sizes.append(len(given))
        else:
            raise ToolError(f"{where}: give a list of values or {{ start, stop, num, log }}")
    if mode == "zip":
        if len(set(sizes)) > 1:
            raise ToolError(f"{path}: mode \"zip\" needs lists of the same length")
        count = sizes[0] if sizes else 1
    else:
        count = math.prod(sizes)
    if count > MAX_POINTS:
        raise ToolError(f"{path}: {count} points; a sweep has at most {MAX_POINTS}")
    return count


def load(path):
    refuse_control(os.path.abspath(path), "the sweep file's path")
    label = shown(path)
    data = _read_toml(path)
    refuse_control_strings(label, data)
    unknown = sorted(set(data) - KEYS)
    if unknown:
        raise ToolError(f"{label}: unknown key {unknown[0]!r} (known: {', '.join(sorted(KEYS))})")
    folder = os.path.dirname(os.path.abspath(path))
    for key in ("base", "out"):
        if key in data or key == "base":
            if not isinstance(data.get(key), str) or not data[key]:
                raise ToolError(f"{label}: {key} must name a folder")
    base = os.path.normpath(os.path.join(folder, data["base"]))
    out = os.path.normpath(os.path.join(folder, data["out"]) if "out" in data
                           else os.path.abspath(default_out(path)))
    if not os.path.isdir(base):
        raise ToolError(f"{label}: base {base}: no such case folder")
    mode = data.get("mode", "grid")
    if mode not in ("grid", "zip"):
        raise ToolError(f"{label}: mode must be \"grid\" or \"zip\"")
    physics = settings.read_all(settings.POINT_KEYS, data, label)
    run_settings = settings.read_all(settings.RUN_SETTINGS, data, label)
    fixed_table, vary_table = data.get("set", {}), data.get("vary", {})
    if not isinstance(fixed_table, dict) or not isinstance(vary_table, dict):
        raise ToolError(f"{label}: [set] and [vary] must be tables")
    fixed = [(_name(k, f"{label}: [set]"), render(v, f"{label}: [set] {k}"))
             for k, v in fixed_table.items()]
    count_points(label, mode, vary_table)
    names, columns = [], []
    for key, given in vary_table.items():
        names.append(_name(key, f"{label}: [vary]"))
        values = spaced(given) if isinstance(given, dict) else given
        columns.append([render(v, f"{label}: [vary] {key}") for v in values])
    both = set(names) & {name for name, _ in fixed}
    if both:
        raise ToolError(f"{label}: {sorted(both)[0]} is both set and varied")
    if len(set(names)) != len(names):
        raise ToolError(f"{label}: a parameter is varied twice")
    if mode == "zip":
        points = [list(p) for p in zip(*columns)] if columns else [[]]
    else:
        points = [list(p) for p in itertools.product(*columns)]
    return Sweep(base, out, fixed, names, points, mode, physics, run_settings)


def default_out(path):
    """The sweep folder of a file without `out`: run-NAME in the current
    folder, NAME the file's name without .toml, so that a sweep file kept
    where it cannot be written (an installed example) runs where it is called."""
    name = os.path.basename(path)
    return "run-" + (name[:-len(".toml")] if name.endswith(".toml") else name)


PLAN_SHAPE = {"base": str, "set": list, "vary": list, "mode": str, "points": int,
              "gradbind": str}


def _legacy_settings(plan):
    """The run settings of a plan written before sweep folders recorded them
    one key each: the tolerances as a list of texts, netcdf implied by
    snapshots. None when they are not those such a plan holds."""
    plan = dict(plan)
    tolerances = plan.pop("tolerances", None)
    if tolerances is not None:
        if not isinstance(tolerances, list) or any(
                not isinstance(t, list) or len(t) != 2 or t[0] not in ("rtol", "atol")
                or not isinstance(t[1], str) for t in tolerances):
            return None
        try:
            plan.update((name, float(text)) for name, text in tolerances)
        except ValueError:
            return None
    if plan.get("snapshot_interval") is not None:
        plan["netcdf"] = False  # implied by the snapshots, not given
    return plan


def plan_parts(plan, label):
    """(physics, run settings, settings used, started with) of a plan; ToolError
    naming label when it is not the plan of a sweep."""
    fault = ToolError(f"{label}: not the plan of a sweep")
    if not isinstance(plan, dict) or not all(isinstance(plan.get(k), kind) and
                                             not isinstance(plan.get(k), bool)
                                             for k, kind in PLAN_SHAPE.items()):
        raise fault
    legacy = "settings_used" not in plan
    if legacy:
        plan = _legacy_settings(plan)
        if plan is None:
            raise fault
    try:
        physics = settings.read_all(settings.POINT_KEYS, plan, label)
        run_settings = settings.read_all(settings.RUN_SETTINGS, plan, label)
        used = [settings.read_all(settings.RUN_SETTINGS, entry, label)
                for entry in plan.get("settings_used", [])]
    except (ToolError, TypeError, AttributeError):
        raise fault from None
    if legacy:  # its settings never changed: every point ran with them
        return physics, run_settings, [run_settings], [0] * plan["points"]
    started = plan.get("started_with", [])
    if not isinstance(started, list) or any(
            i is not None and (not isinstance(i, int) or isinstance(i, bool)
                               or not 0 <= i < len(used)) for i in started):
        raise fault
    return physics, run_settings, used, started


def read_plan(out):
    """The plan and the points of an existing sweep folder (for run-point and collect)."""
    plan_path, points_path = os.path.join(out, "sweep.json"), os.path.join(out, "points.csv")
    try:
        with open_regular(plan_path, encoding="utf-8") as stream:
            plan = json.load(stream)
    except FileNotFoundError:
        raise ToolError(f"{shown(out)}: not a sweep folder (sweep.json missing)") from None
    except (ValueError, RecursionError) as error:
        raise ToolError(f"{shown(plan_path)}: not valid JSON: {error}") from None
    try:
        with open_regular(points_path, encoding="utf-8", newline="") as stream:
            rows = list(csv.reader(stream))
    except FileNotFoundError:
        raise ToolError(f"{shown(out)}: not a sweep folder (points.csv missing)") from None
    except (ValueError, csv.Error) as error:
        raise ToolError(f"{shown(points_path)}: not a table of points: {error}") from None
    physics, run_settings, used, started = plan_parts(plan, shown(plan_path))
    if not rows or any(len(row) != len(rows[0]) for row in rows):
        raise ToolError(f"{shown(points_path)}: not a table of points")
    names, points = rows[0][1:], [row[1:] for row in rows[1:]]
    ends = plan.get("ends", "closed")
    if ends not in ("closed", "reservoir"):
        raise ToolError(f"{shown(plan_path)}: not the plan of a sweep")
    sweep = Sweep(plan["base"], os.path.abspath(out), [tuple(p) for p in plan["set"]], names,
                  points, plan["mode"], physics, run_settings, used, started)
    return sweep, plan
