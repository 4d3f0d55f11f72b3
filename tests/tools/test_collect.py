"""gradbind-sweep collect on a sweep with a complete, an unstable and a
failed point: the summary's columns, its values against the tables, and
the two formats."""

import csv
import json
import os

from conftest import make_case, tool, write_sweep


def column(path):
    with open(path) as stream:
        return [float(line.split(",")[1]) for line in stream.read().splitlines()]


def test_summary_of_complete_unstable_and_failed_points(tmp_path):
    make_case(tmp_path / "base", tf=0.002)
    # kd = 0.01 is unstable at time zero (auto_dt off); kd = -1 fails the checks.
    sweep = write_sweep(tmp_path, 'mode = "zip"\n[vary]\n"kd(1)" = [0.5, 0.01, -1.0]\n'
                                  '"dc(3)" = [0.5, 0.25, 0.5]\n')
    out = tmp_path / "study"
    result = tool("gradbind-sweep", "run", sweep)
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1].startswith("gradbind-sweep: 2 of 3 points did not complete")

    assert tool("gradbind-sweep", "collect", out).returncode == 0
    with open(out / "summary.csv", newline="") as stream:
        rows = list(csv.DictReader(stream))
    results = ["shift_final", "mass_drift_P", "mass_drift_L", "Diss_tot_final",
               "deltaE_tot_final", "Diss_over_deltaE", "Helmholtz_final", "max_abs_QK_minus_1"]
    assert list(rows[0]) == ["index", "kd(1)", "dc(3)", "status", "exit_code", "message", "dt",
                             "nt"] + results
    complete, unstable, failed = rows
    record = json.loads((out / "p0000" / "run.json").read_text())
    assert (complete["status"], complete["exit_code"], complete["message"]) == ("complete", "0", "")
    assert float(complete["dt"]) == record["dt"] and int(complete["nt"]) == record["nt"]
    point = out / "p0000"
    assert float(complete["shift_final"]) == column(point / "Pt_chemoShift.txt")[-1]
    mass = column(point / "L_mass.txt")
    assert float(complete["mass_drift_L"]) == (mass[-1] - mass[0]) / mass[0]
    diss, released = column(point / "Diss_tot.txt")[-1], column(point / "deltaE_tot.txt")[-1]
    assert float(complete["Diss_over_deltaE"]) == diss / released
    assert float(complete["Helmholtz_final"]) == column(point / "Helmholtz.txt")[-1]
    assert float(complete["max_abs_QK_minus_1"]) == max(
        abs(v - 1.0) for v in column(point / "QK_ratio.txt"))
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
