"""The sweep file (TOML) and the points of a parameter study.

    base = "examples/one_reaction"     # case folder (relative to this file)
    out = "study-kd"                   # sweep folder (relative to this file)
    mode = "grid"                      # "grid": every combination; "zip": paired lists
    auto_dt = true                     # run each point with --auto-dt
    threads = 1                        # --threads of each run
    integrator = "bdf"                 # --integrator of each run ("explicit" by default)
    rtol = 1e-9                        # with bdf: --rtol and --atol of each run
    atol = 1e-13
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
from dataclasses import dataclass

from .common import ToolError

NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(\(\s*\d+\s*(,\s*\d+\s*)?\))?$")
KEYS = {"base", "out", "mode", "auto_dt", "threads", "integrator", "rtol", "atol", "set", "vary"}


@dataclass
class Sweep:
    base: str        # absolute case folder
    out: str         # absolute sweep folder
    fixed: list      # [(name, text)] overrides of every point
    names: list      # varied names
    points: list     # [[text per varied name]] per point
    mode: str
    auto_dt: bool
    threads: int
    integrator: str = "explicit"
    tolerances: tuple = ()  # ("rtol", text), ("atol", text) given in the file


    def point_dir(self, index):
        return os.path.join(self.out, f"p{index:04d}")

    def command(self, gradbind, index):
        """The command line of one point."""
        line = [gradbind]
        for name, text in self.fixed + list(zip(self.names, self.points[index])):
            line += ["--set", f"{name}={text}"]
        line += ["--out", self.point_dir(index), "--threads", str(self.threads)]
        if self.auto_dt:
            line.append("--auto-dt")
        if self.integrator != "explicit":
            line += ["--integrator", self.integrator]
        for name, text in self.tolerances:
            line += [f"--{name}", text]
        return line + [self.base]

    def plan(self):
        """What makes a sweep folder this sweep's: compared when it is run again."""
        plan = {"base": self.base, "set": [list(pair) for pair in self.fixed],
                "vary": self.names, "mode": self.mode, "auto_dt": self.auto_dt,
                "threads": self.threads, "points": len(self.points)}
        # Only when given, so that the folder of an earlier explicit sweep resumes.
        if self.integrator != "explicit" or self.tolerances:
            plan["integrator"] = self.integrator
            plan["tolerances"] = [list(t) for t in self.tolerances]
        return plan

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
        if not value.strip() or any(c in value for c in "\n\r"):
            raise ToolError(f"{where}: {value!r} is not a parameter value")
        return value.strip()
    if isinstance(value, list) and value and not any(isinstance(v, (list, dict)) for v in value):
        return ",".join(render(v, where) for v in value)
    raise ToolError(f"{where}: {value!r} is not a parameter value")


def spaced(given, where):
    """The values of { start, stop, num, log }."""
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
    if num == 1:
        return [start]
    if log:
        if start <= 0 or stop <= 0:
            raise ToolError(f"{where}: a logarithmic range needs start > 0 and stop > 0")
        low, high = math.log10(start), math.log10(stop)
        values = [10.0 ** (low + (high - low) * i / (num - 1)) for i in range(num)]
    elif isinstance(start, int) and isinstance(stop, int) and (stop - start) % (num - 1) == 0:
        return [start + (stop - start) // (num - 1) * i for i in range(num)]
    else:
        values = [start + (stop - start) * i / (num - 1) for i in range(num)]
    values[0], values[-1] = float(start), float(stop)
    return values


def _name(name, where):
    if not NAME.match(name):
        raise ToolError(f"{where}: {name!r} is not a parameter name like kd(1) or tf")
    return re.sub(r"\s+", "", name)


def load(path):
    try:
        with open(path, "rb") as stream:
            data = tomllib.load(stream)
    except FileNotFoundError:
        raise ToolError(f"{path}: no such sweep file") from None
    except tomllib.TOMLDecodeError as error:
        raise ToolError(f"{path}: not valid TOML: {error}") from None
    unknown = sorted(set(data) - KEYS)
    if unknown:
        raise ToolError(f"{path}: unknown key {unknown[0]!r} (known: {', '.join(sorted(KEYS))})")
    folder = os.path.dirname(os.path.abspath(path))
    for key in ("base", "out"):
        if not isinstance(data.get(key), str) or not data[key]:
            raise ToolError(f"{path}: {key} must name a folder")
    base = os.path.normpath(os.path.join(folder, data["base"]))
    out = os.path.normpath(os.path.join(folder, data["out"]))
    if not os.path.isdir(base):
        raise ToolError(f"{path}: base {base}: no such case folder")
    mode = data.get("mode", "grid")
    if mode not in ("grid", "zip"):
        raise ToolError(f"{path}: mode must be \"grid\" or \"zip\"")
    auto_dt = data.get("auto_dt", False)
    if not isinstance(auto_dt, bool):
        raise ToolError(f"{path}: auto_dt must be true or false")
    threads = data.get("threads", 1)
    if not isinstance(threads, int) or isinstance(threads, bool) or threads < 1:
        raise ToolError(f"{path}: threads must be an integer of at least 1")
    integrator = data.get("integrator", "explicit")
    if integrator not in ("explicit", "bdf"):
        raise ToolError(f"{path}: integrator must be \"explicit\" or \"bdf\"")
    tolerances = []
    for name in ("rtol", "atol"):
        if name in data:
            value = data[name]
            if isinstance(value, bool) or not isinstance(value, (int, float)) or not 0 < value < 1:
                raise ToolError(f"{path}: {name} must be a number above 0 and below 1")
            tolerances.append((name, render(value, f"{path}: {name}")))
    fixed_table, vary_table = data.get("set", {}), data.get("vary", {})
    if not isinstance(fixed_table, dict) or not isinstance(vary_table, dict):
        raise ToolError(f"{path}: [set] and [vary] must be tables")
    fixed = [(_name(k, f"{path}: [set]"), render(v, f"{path}: [set] {k}"))
             for k, v in fixed_table.items()]
    names, columns = [], []
    for key, given in vary_table.items():
        where = f"{path}: [vary] {key}"
        names.append(_name(key, f"{path}: [vary]"))
        if isinstance(given, dict):
            values = spaced(given, where)
        elif isinstance(given, list) and given:
            values = given
        else:
            raise ToolError(f"{where}: give a list of values or {{ start, stop, num, log }}")
        columns.append([render(v, where) for v in values])
    both = set(names) & {name for name, _ in fixed}
    if both:
        raise ToolError(f"{path}: {sorted(both)[0]} is both set and varied")
    if len(set(names)) != len(names):
        raise ToolError(f"{path}: a parameter is varied twice")
    if mode == "zip":
        if len({len(c) for c in columns}) > 1:
            raise ToolError(f"{path}: mode \"zip\" needs lists of the same length")
        points = [list(p) for p in zip(*columns)] if columns else [[]]
    else:
        points = [list(p) for p in itertools.product(*columns)]
    return Sweep(base, out, fixed, names, points, mode, auto_dt, threads, integrator,
                 tuple(tolerances))


def read_plan(out):
    """The plan and the points of an existing sweep folder (for run-point and collect)."""
    try:
        with open(os.path.join(out, "sweep.json"), encoding="utf-8") as stream:
            plan = json.load(stream)
        with open(os.path.join(out, "points.csv"), encoding="utf-8", newline="") as stream:
            rows = list(csv.reader(stream))
    except FileNotFoundError as error:
        raise ToolError(f"{out}: not a sweep folder ({os.path.basename(error.filename)} missing)") from None
    except ValueError as error:
        raise ToolError(f"{out}/sweep.json: not valid JSON: {error}") from None
    names, points = rows[0][1:], [row[1:] for row in rows[1:]]
    sweep = Sweep(plan["base"], os.path.abspath(out), [tuple(p) for p in plan["set"]], names,
                  points, plan["mode"], plan["auto_dt"], plan["threads"],
                  plan.get("integrator", "explicit"),
                  tuple(tuple(t) for t in plan.get("tolerances", [])))
    return sweep, plan
