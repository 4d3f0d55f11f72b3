"""Running gradbind from Python: the program is found, given its options,
and its results come back as an xarray Dataset; nothing of the model is
computed here.

    ds = gradbind_tools.run("examples/one_reaction", set={"kd(1)": 0.2, "tf": 0.05},
                            integrator="bdf", snapshot_interval=0.01)
    ds.Pt_chemoShift.plot()

A run that does not complete raises RunFailed, which carries the program's
exit status and the one line it wrote."""

import os
import re
import shutil
import subprocess
import tempfile
import warnings

from .common import ToolError
from .settings import number_text
from .sweepfile import render

OPTION_NAME = re.compile(r"[a-z][a-z0-9_]*")


class RunFailed(Exception):
    """A run of gradbind that did not complete. `status` is its exit status
    (1: input error or run stopped, 2: usage error, 128+n: signal n),
    `message` the last line it wrote on standard error, `out` its output
    folder (a run that stopped has its tables there) and `command` what ran."""

    def __init__(self, status, message, out, command):
        super().__init__(f"{message} (exit status {status})")
        self.status, self.message, self.out, self.command = status, message, out, command


class RunNote(UserWarning):
    """A note of a complete run (the step it used, say), as a warning."""


def installed_program():
    """The gradbind installed with this package, when it was installed."""
    try:
        from ._installed import PROGRAM_FROM_PACKAGE
    except ImportError:
        return None
    return os.path.normpath(os.path.join(os.path.dirname(__file__), PROGRAM_FROM_PACKAGE))


def find_gradbind(beside=None):
    """The program: $GRADBIND, else the gradbind in the folder `beside` (the
    tools') or installed with this package, else the one on PATH."""
    name = os.environ.get("GRADBIND")
    if name:
        path = name if os.sep in name else shutil.which(name)
    else:
        path = os.path.join(beside, "gradbind") if beside else installed_program()
        if not path or not os.access(path, os.X_OK):
            path = shutil.which("gradbind")
    if not path or not os.path.isfile(path) or not os.access(path, os.X_OK):
        where = name or "not beside the tool, not installed with it, not on PATH"
        raise ToolError(f"cannot find the program gradbind ({where}); set GRADBIND to its path")
    return os.path.abspath(path)


def option_arguments(options):
    """The command-line options of keyword arguments: name_of_it=value is
    --name-of-it VALUE, True a bare --name-of-it, False and None nothing."""
    arguments = []
    for key, value in options.items():
        if not OPTION_NAME.fullmatch(key):
            raise ToolError(f"{key!r} is not the name of an option of gradbind")
        option = "--" + key.replace("_", "-")
        if value is True:
            arguments.append(option)
        elif value is not None and value is not False:
            text = number_text(value) if isinstance(value, (int, float)) else os.fspath(value)
            arguments += [option, text]
    return arguments


def _stop_line(lines):
    """The line that says why a run did not complete: the program's last own
    line that is no note (a usage error is followed by the usage)."""
    said = [line for line in lines if line.startswith("gradbind: ")
            and not line.startswith("gradbind: note:")]
    return (said or lines or ["no message"])[-1]


def run(case_dir, out=None, set=None, integrator=None, ends=None, netcdf=True, **options):
    """Runs gradbind on the parameter files in case_dir and returns the
    run as an xarray Dataset (see load).

    out: the output folder (default: a new temporary folder, named in the
    Dataset's attribute out_dir); set: {name: value} of --set, values as a
    sweep file takes them; integrator, ends and every other keyword become
    options of the program as they are named (snapshot_interval=0.01 is
    --snapshot-interval 0.01, auto_dt=True --auto-dt); netcdf writes run.nc.
    The program's notes come as RunNote warnings; a run that does not
    complete raises RunFailed."""
    program = find_gradbind()
    out = tempfile.mkdtemp(prefix="gradbind-run-") if out is None else os.fspath(out)
    command = [program]
    for name, value in (set or {}).items():
        command += ["--set", f"{name}={render(value, f'set {name}')}"]
    command += ["--out", out]
    command += option_arguments({"integrator": integrator, "ends": ends, "netcdf": netcdf,
                                 **options})
    command.append(os.fspath(case_dir))
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, errors="replace")
    lines = [line.strip() for line in result.stderr.splitlines() if line.strip()]
    if result.returncode != 0:
        status = result.returncode if result.returncode > 0 else 128 - result.returncode
        raise RunFailed(status, _stop_line(lines), out, command)
    for line in lines:
        warnings.warn(line, RunNote, stacklevel=2)
    from .dataset import load
    dataset = load(out)
    dataset.attrs.setdefault("out_dir", os.path.abspath(out))
    return dataset
