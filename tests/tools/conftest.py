"""Shared set-up of the tools' tests: the real program and tools of the
build, case folders made from the examples, and runs in temporary folders."""

import os
import re
import shutil
import socket
import subprocess
import sys
import time
from datetime import datetime
from html.parser import HTMLParser

import matplotlib
import pytest

# On a fresh machine the first use of matplotlib builds its font cache and
# says so on standard error: let that happen here, not inside a tool whose
# standard error a test reads.
matplotlib.use("Agg")
import matplotlib.pyplot  # noqa: E402,F401

GRADBIND = os.environ.get("GRADBIND_EXE", "")
TOOLS_BIN = os.environ.get("GRADBIND_TOOLS_BIN", "")
EXAMPLES = os.environ.get("GRADBIND_EXAMPLES", "")
INPUTS = ("input_species.txt", "input_numerical.txt", "input_reaction.txt",
          "input_dataTools.txt")

if not (GRADBIND and TOOLS_BIN and EXAMPLES):
    pytest.exit("run these tests through ctest (GRADBIND_EXE, GRADBIND_TOOLS_BIN, "
                "GRADBIND_EXAMPLES)", returncode=2)

# The tools' own modules, for the tests of how figures write values.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "tools"))


def tool(name, *args, timeout=120, **kwargs):
    """Runs build/NAME with args; returns the completed process (text)."""
    return subprocess.run([os.path.join(TOOLS_BIN, name), *map(str, args)],
                          capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, **kwargs)


def edit_line(path, pattern, replacement):
    """Replaces the one line of path that matches pattern (a full-line regex)."""
    with open(path) as stream:
        lines = stream.read().split("\n")
    hits = [i for i, line in enumerate(lines) if re.fullmatch(pattern, line)]
    assert len(hits) == 1, f"{path}: {pattern!r} matches {len(hits)} lines"
    lines[hits[0]] = replacement
    with open(path, "w") as stream:
        stream.write("\n".join(lines))


def make_case(folder, example="one_reaction", tf=None, kd=None, switches=None):
    """A case folder copied from examples/, with the final time, kd (of the
    one-reaction example) and every switch (1 or 0) edited in the files."""
    os.makedirs(folder, exist_ok=True)
    for name in INPUTS:
        shutil.copy(os.path.join(EXAMPLES, example, name), folder)
    if tf is not None:
        edit_line(os.path.join(folder, "input_numerical.txt"), r"1\.0\s+\S+\s+1",
                  f"1.0  {tf}  1")
    if kd is not None:  # of the one-reaction example
        edit_line(os.path.join(folder, "input_reaction.txt"), r"1\.0 0\.5 0\.5",
                  f"1.0 0.5 {kd}")
    if switches is not None:
        path = os.path.join(folder, "input_dataTools.txt")
        with open(path) as stream:
            text = stream.read()
        text = re.sub(r"(?m)^[01](?: [01])*$", lambda m: re.sub("[01]", str(switches), m[0]), text)
        with open(path, "w") as stream:
            stream.write(text)
    return folder


def run_program(folder):
    """Runs gradbind with no arguments in folder; returns the completed process."""
    return subprocess.run([GRADBIND], cwd=folder, capture_output=True, text=True, timeout=120)


def tables_of(folder):
    """{name: bytes} of the result tables of a run folder."""
    result = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".txt") and name not in INPUTS:
            with open(os.path.join(folder, name), "rb") as stream:
                result[name] = stream.read()
    return result


def write_sweep(folder, body, base="base", out="study"):
    """folder/OUT.toml: a sweep file of base into out with body."""
    path = os.path.join(folder, f"{out}.toml")
    with open(path, "w") as stream:
        stream.write(f'base = "{base}"\nout = "{out}"\n{body}')
    return path


def joblog(out):
    """The rows of out/joblog.tsv, each checked for a wall time above zero,
    a start in the last hour (UTC) and this host."""
    with open(os.path.join(out, "joblog.tsv")) as stream:
        lines = stream.read().splitlines()
    assert lines[0] == "point\tstatus\texit_code\tseconds\tstderr\tstart\thost"
    rows = [line.split("\t") for line in lines[1:]]
    for row in rows:
        assert len(row) == 7, row
        assert float(row[3]) > 0, row
        start = datetime.fromisoformat(row[5]).timestamp()
        assert time.time() - 3600 < start <= time.time() and row[5].endswith("Z"), row
        assert row[6] == socket.gethostname(), row
    return rows


class _References(HTMLParser):
    def __init__(self):
        super().__init__()
        self.references, self.scripts = [], 0

    def handle_starttag(self, tag, attrs):
        if tag == "script":
            self.scripts += 1
        for key, value in attrs:
            if key in ("src", "href", "data") and value:
                self.references.append(value)


def page_references(path):
    """(references, script count) of an HTML page."""
    parser = _References()
    with open(path, encoding="utf-8") as stream:
        parser.feed(stream.read())
    return parser.references, parser.scripts


def one_line_error(result, prog):
    """A tool error: status 2 and exactly one line on standard error."""
    lines = result.stderr.splitlines()
    assert result.returncode == 2, result
    assert len(lines) == 1 and lines[0].startswith(f"{prog}: "), result.stderr
    return lines[0]
