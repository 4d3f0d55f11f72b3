"""gradbind_tools from Python: installed into ~/.local and imported with no
PYTHONPATH, running the example of docs/tools.md; run() passing its
options through and raising on a run that did not complete; load_sweep()
over points of their own time steps."""

import json
import os
import re
import shutil
import subprocess

import numpy as np
import pytest

from conftest import EXAMPLES, GRADBIND, TOOLS_BIN, make_case, tool, write_sweep

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

import gradbind_tools  # noqa: E402  (the sources', from conftest's path)

DOCS = os.path.join(os.path.dirname(EXAMPLES), "docs", "tools.md")


def docs_example():
    """The Python block under "### A kd sweep from Python" in docs/tools.md."""
    with open(DOCS, encoding="utf-8") as stream:
        text = stream.read()
    section = text.split("### A kd sweep from Python", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S)[1]


def test_installed_into_the_user_site_the_docs_example_runs_with_no_path(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "GRADBIND")}
    env["HOME"] = str(home)
    installed = subprocess.run(["cmake", "--install", TOOLS_BIN, "--prefix", home / ".local"],
                               capture_output=True, text=True, env=env)
    assert installed.returncode == 0, installed.stderr
    with open(home / ".local" / "bin" / "gradbind-sweep") as stream:
        python = stream.readline()[2:].strip()
    shutil.copytree(EXAMPLES, tmp_path / "examples")
    result = subprocess.run([python, "-c", docs_example()], cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    with open(tmp_path / "shift_against_kd.png", "rb") as stream:
        assert stream.read(8) == b"\x89PNG\r\n\x1a\n"
    where = subprocess.run([python, "-c", "import gradbind_tools as g; "
                            "print(g.__file__); print(g.program.find_gradbind())"],
                           cwd=tmp_path, env=env, capture_output=True, text=True)
    package, program = where.stdout.split()
    assert package.startswith(str(home / ".local" / "lib")), where.stdout
    assert program == str(home / ".local" / "bin" / "gradbind")


def test_run_passes_options_through_and_raises_on_a_run_that_did_not_complete(
        tmp_path, monkeypatch):
    monkeypatch.setenv("GRADBIND", GRADBIND)
    case = make_case(tmp_path / "case", tf=0.01)
    with pytest.warns(gradbind_tools.RunNote, match="dt = .* is used"):
        run = gradbind_tools.run(case, out=tmp_path / "out", set={"kd(1)": 0.3, "l": 100, "dt": 1e-4},
                                 snapshot_interval=0.004, threads=2)
    record = json.loads((tmp_path / "out" / "run.json").read_text())
    assert record["status"] == "complete" and record["parameters"]["l"] == 100
    line = record["command_line"]
    assert "--netcdf" in line and line[line.index("--snapshot-interval") + 1] == "0.004"
    assert line[line.index("--threads") + 1] == "2"
    # Every series, snapshot and balance sample is indexed by its time.
    assert {"time", "x", "snapshot_time", "balance_time"} <= set(run.indexes)
    assert run.snapshot_Pt.dims == ("snapshot_time", "x")
    assert run.model_energy_residual.dims == ("balance_time",)
    assert list(run.snapshot_time.values[:2]) == [0.0, run.snapshot_time.values[1]]
    for options, status, message in [
        ({"bogus_option": 1}, 2, 'gradbind: unknown option "--bogus-option"'),
        ({"set": {"kd(1)": -1}}, 1, "a dissociation constant must be positive"),
    ]:
        with pytest.raises(gradbind_tools.RunFailed) as failed:
            gradbind_tools.run(case, **options)
        assert failed.value.status == status and message in failed.value.message
        assert message in str(failed.value) and f"exit status {status}" in str(failed.value)


def test_load_sweep_keeps_each_points_own_axes(tmp_path):
    make_case(tmp_path / "base", tf=0.002)
    # --auto-dt gives kd = 0.01 a smaller step, so more rows; kd = -1 fails.
    sweep = write_sweep(tmp_path, 'auto_dt = true\n[vary]\n"kd(1)" = [0.5, 0.01, -1.0]\n')
    assert tool("gradbind-sweep", "run", sweep).returncode == 1
    out = tmp_path / "study"
    points = [gradbind_tools.load(out / f"p000{i}") for i in range(2)]
    assert len(points[1].time) > len(points[0].time)
    loaded = gradbind_tools.load_sweep(out)
    assert list(loaded.kd_1.values) == [0.5, 0.01, -1.0]
    assert list(loaded.status.values) == ["complete", "complete", "failed"]
    assert loaded.Pt_chemoShift.dims == ("point", "time_index")
    assert loaded.time.dims == ("point", "time_index") and loaded.Pt.dims == ("point", "x_index")
    for index, point in enumerate(points):
        rows = len(point.time)
        assert np.array_equal(loaded.time.values[index, :rows], point.time.values)
        assert np.array_equal(loaded.Pt_chemoShift.values[index, :rows],
                              point.Pt_chemoShift.values)
        assert np.isnan(loaded.Pt_chemoShift.values[index, rows:]).all()
    assert np.isnan(loaded.Pt.values[2]).all()
