"""gradbind-sweep collect on a sweep with a complete, an unstable and a
failed point: the summary's columns, its values against the tables, and
the two formats; odd files in a sweep folder; how the summary's figure
writes values and chooses its axes."""

import csv
import json
import os
import shutil

import pytest
from gradbind_tools.labels import distinct_texts, geometric, wrap_items

from conftest import make_case, one_line_error, tool, write_sweep


def column(path, number=1):
    with open(path) as stream:
        return [float(line.split(",")[number]) for line in stream.read().splitlines()]


def test_summary_of_complete_unstable_and_failed_points(tmp_path):
    make_case(tmp_path / "base", tf=0.002)
    # kd = 0.01 is unstable at time zero at the diffusion limit (auto_dt off); kd = -1 fails the checks.
    # To t = 0.15 on a coarse grid, the shift rises, peaks and falls.
    sweep = write_sweep(tmp_path, 'mode = "zip"\n[set]\ntf = 0.15\nl = 100\ndt = 1.0e-4\n'
                                  '[vary]\n"kd(1)" = [0.5, 0.01, -1.0]\n"dc(3)" = [0.5, 0.25, 0.5]\n')
    out = tmp_path / "study"
    result = tool("gradbind-sweep", "run", sweep)
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1].startswith("gradbind-sweep: 2 of 3 points did not complete")

    assert tool("gradbind-sweep", "collect", out).returncode == 0
    with open(out / "summary.csv", newline="") as stream:
        rows = list(csv.DictReader(stream))
    results = ["shift_peak", "shift_peak_time", "shift_final", "Helmholtz_final", "t_final",
               "flux_P_x0", "flux_P_xwidth", "flux_L_x0", "flux_L_xwidth",
               "Diss_tot_final", "deltaE_tot_final", "Diss_over_deltaE", "model_balance_residual",
               "mass_drift_P", "mass_drift_L", "max_abs_QK_minus_1"]
    assert list(rows[0]) == ["index", "kd(1)", "dc(3)", "status", "exit_code", "message", "dt",
                             "nt", "run_settings"] + results
    complete, unstable, failed = rows
    record = json.loads((out / "p0000" / "run.json").read_text())
    assert (complete["status"], complete["exit_code"], complete["message"]) == ("complete", "0", "")
    assert float(complete["dt"]) == record["dt"] and int(complete["nt"]) == record["nt"]
    point = out / "p0000"
    shift = column(point / "Pt_chemoShift.txt")
    assert float(complete["shift_final"]) == shift[-1]
    # The peak of the shift and its time, before the end of this run.
    peak = shift.index(max(shift))
    assert 0 < peak < len(shift) - 1 and float(complete["shift_peak"]) == shift[peak]
    assert float(complete["shift_peak_time"]) == column(point / "Pt_chemoShift.txt", 0)[peak]
    assert float(complete["model_balance_residual"]) == record["energy_balance"]["residual"]
    mass = column(point / "L_mass.txt")
    assert float(complete["mass_drift_L"]) == (mass[-1] - mass[0]) / mass[0]
    diss, released = column(point / "Diss_tot.txt")[-1], column(point / "deltaE_tot.txt")[-1]
    assert float(complete["Diss_over_deltaE"]) == diss / released
    assert float(complete["Helmholtz_final"]) == column(point / "Helmholtz.txt")[-1]
    assert float(complete["max_abs_QK_minus_1"]) == max(
        abs(v - 1.0) for v in column(point / "QK_ratio.txt"))
    assert [row["run_settings"] for row in rows] == ["defaults"] * 3
    assert (unstable["status"], unstable["exit_code"]) == ("failed", "1")
    assert "unstable" in unstable["message"]
    assert (failed["status"], failed["exit_code"]) == ("failed", "1")
    assert "dissociation constant" in failed["message"]
    for row in (unstable, failed):
        assert all(row[key] == "" for key in results + ["dt", "nt"])
    with open(out / "summary.png", "rb") as stream:
        assert stream.read(8) == b"\x89PNG\r\n\x1a\n"

    assert tool("gradbind-sweep", "collect", out, "--format", "json").returncode == 0
    rows_json = json.loads((out / "summary.json").read_text())
    assert [r["kd(1)"] for r in rows_json] == [0.5, 0.01, -1.0]
    assert rows_json[0]["shift_final"] == float(complete["shift_final"])
    assert rows_json[2]["shift_final"] is None and rows_json[2]["exit_code"] == 1
    assert not os.path.exists(out / "p0001") and not os.path.exists(out / "p0002")


def test_odd_files_of_a_sweep_folder(tmp_path):
    make_case(tmp_path / "base", tf=0.002)
    sweep = write_sweep(tmp_path, '[vary]\n"kd(1)" = [0.5, -1.0]\n')
    assert tool("gradbind-sweep", "run", sweep).returncode == 1

    def damaged(name, edit):
        folder = tmp_path / name
        shutil.copytree(tmp_path / "study", folder)
        edit(folder)
        return tool("gradbind-sweep", "collect", folder, timeout=30)

    def garble_joblog(folder):
        log = folder / "joblog.tsv"
        log.write_bytes(log.read_bytes().replace(b"p0001\tfailed", b"p0001\tfa\xffiled")
                        + b"\x00\x00\xfe\n")

    def huge_final(folder):
        with open(folder / "p0000" / "Helmholtz.txt", "a") as stream:
            stream.write("1.0, 1e308\n")

    def edit_plan(folder, **keys):
        plan = json.loads((folder / "sweep.json").read_text())
        (folder / "sweep.json").write_text(json.dumps({**plan, **keys}))

    def replace_by_fifo(path):
        os.unlink(path)
        os.mkfifo(path)

    # An invalid byte in the log, appended by every task, is read, not fatal.
    result = damaged("garbled", garble_joblog)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    with open(tmp_path / "garbled" / "summary.csv", newline="") as stream:
        rows = list(csv.DictReader(stream))
    assert [(r["status"], r["exit_code"]) for r in rows] == [("complete", "0"),
                                                            ("fa\ufffdiled", "1")]
    result = damaged("huge", huge_final)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    with open(tmp_path / "huge" / "summary.csv", newline="") as stream:
        assert next(csv.DictReader(stream))["Helmholtz_final"] == ""
    for name, edit, message in [
        ("fifo_record", lambda f: replace_by_fifo(f / "p0000" / "run.json"),
         "p0000/run.json: not a regular file"),
        ("fifo_log", lambda f: replace_by_fifo(f / "joblog.tsv"), "joblog.tsv: not a regular file"),
        ("odd_record", lambda f: (f / "p0000" / "run.json").write_text('{"status": []}'),
         "p0000/run.json: not a valid run record: status is not a string"),
        ("odd_plan", lambda f: (f / "sweep.json").write_text('{"base": 1}'),
         "sweep.json: not the plan of a sweep"),
        ("odd_integrator", lambda f: edit_plan(f, integrator="rk4"),
         "sweep.json: not the plan of a sweep"),
        ("odd_tolerances", lambda f: edit_plan(f, integrator="bdf", rtol="1e-6"),
         "sweep.json: not the plan of a sweep"),
    ]:
        assert message in one_line_error(damaged(name, edit), "gradbind-sweep")


@pytest.mark.parametrize("texts, shown", [
    # A log range: three digits tell the values apart.
    (["0.01", "0.03162277660168379", "0.1", "0.31622776601683794", "1.0"],
     ["0.01", "0.0316", "0.1", "0.316", "1"]),
    (["0.17099759466766967"], ["0.171"]),
    # Close values get the digits that part them, all of them alike.
    (["1.0", "1.0001", "1.00011"], ["1", "1.0001", "1.00011"]),
    # Integers, exponents, and texts that are no number as written.
    (["200", "1e-07", "2.5e6", "1.0,1.0,0.25", "3.0d0"],
     ["200", "1e-7", "2.5e+6", "1.0,1.0,0.25", "3.0d0"]),
])
def test_values_are_written_with_the_digits_that_tell_them_apart(texts, shown):
    assert [distinct_texts(texts)[t] for t in texts] == shown


@pytest.mark.parametrize("values, log", [
    ([0.02, 0.0503, 0.1265, 0.318, 0.8], True),    # a log range over 1.6 decades
    ([0.01, 0.03, 0.1, 0.3, 1.0], True),           # written by hand, nearly geometric
    ([0.25, 0.5, 1.0], True),
    ([1, 2, 3, 4], False),
    ([100, 150, 200], False),
    ([0.001, 0.5, 1.0], False),                     # three decades, but spaced linearly
    ([1.0, 10.0], True), ([1.0, 5.0], False),       # two values: a decade or more
    ([-1.0, 1.0, 10.0], False), ([0.0, 1.0, 10.0], False), ([0.5], False),
])
def test_a_log_axis_for_values_spaced_in_the_logarithm(values, log):
    assert geometric(values) is log


def test_titles_break_between_items():
    items = ["kd = 0.171", "totals = 1, 1", "dc = 1, 1, 0.5", "l = 200"]
    assert wrap_items(items, 30).split("\n") == ["kd = 0.171   totals = 1, 1",
                                                 "dc = 1, 1, 0.5   l = 200"]
    assert wrap_items(items, 5).split("\n") == items


def test_summary_figure_of_two_varied_parameters(tmp_path):
    from gradbind_tools.collect import RESULTS, plot_summary
    from gradbind_tools.sweepfile import Sweep

    points = [[kd, dc] for kd in ("0.1", "1.0") for dc in ("0.25", "0.5")]
    sweep = Sweep(str(tmp_path), str(tmp_path), [], ["kd(1)", "dc(3)"], points, "grid", {}, {})
    rows = [{"index": i, "status": "complete", "kd(1)": kd, "dc(3)": dc,
             **{r.key: 1.0 + i + k for k, r in enumerate(RESULTS)}}
            for i, (kd, dc) in enumerate(points)]
    plot_summary(sweep, rows, tmp_path / "summary.png")
    with open(tmp_path / "summary.png", "rb") as stream:
        assert stream.read(8) == b"\x89PNG\r\n\x1a\n"
