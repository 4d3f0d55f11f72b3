"""run.nc and the Datasets of the tools: every table against its variable
in run.nc (both examples), a run killed mid-way, the snapshot times, load()
of a run without run.nc, and summary.nc over a sweep of two points."""

import json
import math
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

from conftest import EXAMPLES, GRADBIND, make_case, page_references, tool, write_sweep

xr = pytest.importorskip("xarray")
netCDF4 = pytest.importorskip("netCDF4")


def _netcdf_built():
    result = subprocess.run([GRADBIND, "--netcdf", "/nonexistent-folder"], capture_output=True,
                            text=True, timeout=30)
    return "built without netCDF" not in result.stderr


if not _netcdf_built():
    pytest.skip("gradbind is built without netCDF-C", allow_module_level=True)


def run(*args, cwd=None):
    return subprocess.run([GRADBIND, *map(str, args)], capture_output=True, text=True,
                          timeout=120, cwd=cwd)


def table_lines(path):
    """(first, value) texts of the complete lines of a table."""
    with open(path) as stream:
        lines = stream.read().split("\n")[:-1]
    return [tuple(part.strip() for part in line.split(",")) for line in lines]


def printed(text, value):
    """Whether the number `text` of a table is `value` to the digits it prints."""
    if text.strip("*") == "":
        return True  # too wide for its field: no digit to compare
    mantissa, _, exponent = text.upper().partition("E")
    decimals = len(mantissa.partition(".")[2])
    scale = 10.0 ** (int(exponent or 0) - decimals)
    return abs(float(text) - value) <= 0.5 * scale + 2.0 ** -52 * abs(value)


def check_tables_against_dataset(folder, dataset):
    record = json.loads((folder / "run.json").read_text())
    assert record["tables"], record
    # One variable per table, each as the catalogue describes it.
    tables = {entry["file"]: entry for entry in record["tables"]}
    assert {v.attrs["table"] for v in dataset.data_vars.values() if "table" in v.attrs} == set(tables)
    for name, entry in tables.items():
        variable = dataset[name[:-len(".txt")]]
        assert variable.attrs["table"] == name and variable.attrs["units"] == "1"
        assert variable.dims == (("time",) if entry["kind"] == "series" else ("x",)), name
        assert variable.attrs["long_name"] == entry["columns"][1]["what"]
        axis = dataset[variable.dims[0]].values
        lines = table_lines(folder / name)
        assert len(lines) == len(axis), name
        for (first, value), a, v in zip(lines, axis, variable.values):
            assert printed(first, a) and printed(value, v), (name, first, a, value, v)


@pytest.mark.parametrize("example, switches", [
    ("one_reaction", []), ("two_reactions", []),
    # Tables gated by a second switch, and series groups off.
    ("one_reaction", ["thermforce=0", "energydiss=0", "masscons=0"])])
def test_every_table_equals_its_variable_in_run_nc(tmp_path, example, switches):
    case = make_case(tmp_path / "case", example=example, tf=0.01)
    overrides = [arg for s in switches for arg in ("--set", s)]
    result = run("--netcdf", *overrides, "--out", tmp_path / "out", case)
    assert result.returncode == 0, result.stderr
    with xr.open_dataset(tmp_path / "out" / "run.nc") as dataset:
        assert dataset.attrs["Conventions"] == "CF-1.8"
        assert dataset.attrs["status"] == "complete"
        record = json.loads((tmp_path / "out" / "run.json").read_text())
        assert dataset.attrs["dt"] == record["dt"]
        assert dataset.attrs["dt_source"] == record["dt_source"]
        assert dataset.attrs["parameter_tf"] == 0.01
        check_tables_against_dataset(tmp_path / "out", dataset)
    with netCDF4.Dataset(tmp_path / "out" / "run.nc") as raw:
        assert raw.dimensions["time"].isunlimited()


def test_values_too_wide_for_the_tables_are_whole_in_run_nc(tmp_path):
    case = make_case(tmp_path / "case", tf=0.0005, kd=1000)
    result = run("--netcdf", "--auto-dt", "--set", "cq_init=20000,20000", "--out", tmp_path / "out",
                 case)
    assert result.returncode == 0, result.stderr
    lines = table_lines(tmp_path / "out" / "Pt.txt")
    wide = [j for j, (_, value) in enumerate(lines) if value.strip("*") == ""]
    assert wide, "no value of Pt.txt printed as asterisks"
    with xr.open_dataset(tmp_path / "out" / "run.nc") as dataset:
        assert all(dataset["Pt"].values[j] >= 1e4 for j in wide)


KILL_TABLES = ("P_mass.txt", "Pt_chemoShift.txt", "Dual_tot.txt", "Diss_tot.txt")


@pytest.mark.parametrize("signo", [signal.SIGKILL, signal.SIGTERM])
def test_a_killed_run_leaves_a_run_nc_with_the_rows_of_its_tables(tmp_path, signo):
    # Long enough to be killed mid-way, once run.json was rewritten and the
    # tables have written their first buffers (they write 64 KiB at a time).
    case = make_case(tmp_path / "case", tf=4.0)
    out = tmp_path / "out"
    process = subprocess.Popen([GRADBIND, "--netcdf", "--snapshot-interval", "0.004", "--threads", "1",
                                "--out", out, case], stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        state, written = 0, False
        while not (state >= 2000 and written) and time.monotonic() < deadline \
                and process.poll() is None:
            time.sleep(0.2)
            try:
                state = json.loads((out / "run.json").read_text()).get("state") or 0
                written = all(os.path.getsize(out / name) > 0 for name in KILL_TABLES)
            except (OSError, ValueError):
                pass
        assert process.poll() is None, "the run ended before it could be killed"
        process.send_signal(signo)
    finally:
        process.wait()
    record = json.loads((out / "run.json").read_text())
    # A SIGTERM ends the run through its own stop: every row is written and
    # the status set; a SIGKILL leaves run.nc as of its last sync.
    status = "interrupted" if signo == signal.SIGTERM else "running"
    assert record["status"] == status and record["state"] >= 2000
    with xr.open_dataset(out / "run.nc") as dataset:
        assert dataset.attrs["status"] == status
        times = dataset["time"].values
        if signo == signal.SIGTERM:
            assert len(times) == len(table_lines(out / "P_mass.txt"))
            assert dataset.attrs["message"].startswith("interrupted by SIGTERM")
        # Synced before each rewrite of the record: at least the rows of its
        # states (one every ts_out states).
        last_row = record["state"] - record["state"] % dataset.attrs["parameter_ts_out"]
        assert times[-1] >= record["dt"] * (last_row - 1) * (1 - 1e-12)
        for name in KILL_TABLES:
            lines = table_lines(out / name)
            common = min(len(lines), len(times))
            assert common > 1
            variable = dataset[name[:-4]].values
            for (first, value), t, v in zip(lines[:common], times, variable):
                assert printed(first, t) and printed(value, v), name
    # The figure of the stopped run draws the snapshots it took, at the first
    # states at or after 0, 0.004, ... up to the stop (state 2000 at least:
    # t = 0.007996), and no other.
    from gradbind_tools.snapshots import read_snapshots
    t, x, fields = read_snapshots(str(out))
    assert len(t) >= 2 and np.allclose(t, 0.004 * np.arange(len(t)), rtol=0, atol=record["dt"])
    assert all(fields[name].shape == (len(t), len(x)) for name in ("Pt", "Lt"))


def test_snapshots_at_the_expected_states_on_one_thread_and_several(tmp_path):
    case = make_case(tmp_path / "case", tf=0.05)
    interval = 0.0123
    datasets = []
    for threads in (1, 4):
        out = tmp_path / f"out{threads}"
        result = run("--snapshot-interval", interval, "--threads", threads, "--out", out, case)
        assert result.returncode == 0, result.stderr
        datasets.append(xr.load_dataset(out / "run.nc"))
    record = json.loads((tmp_path / "out1" / "run.json").read_text())
    dt, nt = record["dt"], record["nt"]
    times = [dt * (n - 1) for n in range(1, nt + 1)]
    expected = [0.0]
    for k in range(1, 10):
        later = [t for t in times if t >= k * interval]
        if later and later[0] not in expected:
            expected.append(later[0])
    if expected[-1] != times[-1]:
        expected.append(times[-1])
    one, several = datasets
    assert list(one["snapshot_time"].values) == expected
    assert len(expected) >= 0.05 / interval
    assert one.attrs["snapshot_interval"] == interval
    # The last snapshot is the final state; the threads change nothing.
    assert np.array_equal(one["snapshot_Pt"].values[-1], one["Pt"].values)
    assert np.array_equal(one["snapshot_PL"].values[-1], one["PL"].values)
    assert "snapshot_PL2" not in one
    for name in ("snapshot_Pt", "snapshot_Lt", "snapshot_P", "snapshot_L", "snapshot_PL"):
        assert np.array_equal(one[name].values, several[name].values), name
    # The amount of total P stays what it was at t = 0.
    amount = np.trapz(one["snapshot_Pt"].values, one["x"].values, axis=1)
    assert np.allclose(amount, amount[0], rtol=1e-6)
    # gradbind-plot shows them, beside the final profiles.
    assert tool("gradbind-plot", tmp_path / "out1").returncode == 0
    with open(tmp_path / "out1" / "plots" / "snapshots.png", "rb") as stream:
        assert stream.read(8) == b"\x89PNG\r\n\x1a\n"
    references, _ = page_references(tmp_path / "out1" / "plots" / "index.html")
    figures = [r for r in references if r.endswith(".png")]
    assert figures.index("snapshots.png") == figures.index("profiles.png") + 2  # img and link


def test_run_nc_is_never_overwritten(tmp_path):
    case = make_case(tmp_path / "case", tf=0.001)
    out = tmp_path / "out"
    out.mkdir()
    (out / "run.nc").write_bytes(b"earlier")
    result = run("--netcdf", "--out", out, case)
    assert result.returncode == 1
    assert "run.nc" in result.stderr and "not overwritten" in result.stderr
    assert (out / "run.nc").read_bytes() == b"earlier"


def test_load_builds_the_dataset_from_the_tables_without_run_nc(tmp_path):
    sys.path.insert(0, os.path.join(os.path.dirname(EXAMPLES), "tools"))
    from gradbind_tools import load

    case = make_case(tmp_path / "case", tf=0.002)
    assert run("--netcdf", "--out", tmp_path / "with", case).returncode == 0
    assert run("--out", tmp_path / "without", case).returncode == 0
    from_nc, from_tables = load(tmp_path / "with"), load(tmp_path / "without")
    assert from_tables.attrs["status"] == "complete"
    assert set(from_tables.data_vars) == set(from_nc.data_vars)
    # The model's energy balance: run.nc's sample is run.json's.
    assert from_nc["model_energy_residual"].dims == ("balance_time",)
    for name in from_tables.data_vars:
        assert from_tables[name].dims == from_nc[name].dims, name
        assert from_tables[name].attrs["long_name"] == from_nc[name].attrs["long_name"], name
        assert np.allclose(from_tables[name].values, from_nc[name].values, rtol=1e-15,
                           atol=1e-19), name
    # A value too wide for its field is a gap.
    folder = tmp_path / "wide"
    folder.mkdir()
    (folder / "P_mass.txt").write_text(" 0.0 , 1.5\n 0.1 , *****\n")
    (folder / "Pt.txt").write_text("0.0,2.0\n0.5,3.0\n1.0,4.0\n")
    wide = load(folder)
    assert wide["P_mass"].dims == ("time",) and wide["Pt"].dims == ("x",)
    assert wide["P_mass"].values[0] == 1.5 and math.isnan(wide["P_mass"].values[1])
    assert list(wide["x"].values) == [0.0, 0.5, 1.0]


def test_summary_nc_over_a_sweep_of_two_points(tmp_path):
    make_case(tmp_path / "base", tf=0.002)
    sweep = write_sweep(tmp_path, 'netcdf = true\n[vary]\n"kd(1)" = [0.5, 1.0]\n')
    assert tool("gradbind-sweep", "run", sweep).returncode == 0
    out = tmp_path / "study"
    assert all((out / p / "run.nc").is_file() for p in ("p0000", "p0001"))
    assert tool("gradbind-sweep", "collect", out, "--format", "json").returncode == 0
    rows = json.loads((out / "summary.json").read_text())
    with xr.open_dataset(out / "summary.nc") as summary:
        assert summary.sizes["point"] == 2
        assert list(summary["kd_1"].values) == [0.5, 1.0]
        assert summary["kd_1"].attrs["long_name"] == "kd(1)"
        assert list(summary["status"].values) == ["complete", "complete"]
        assert list(summary["shift_final"].values) == [r["shift_final"] for r in rows]
