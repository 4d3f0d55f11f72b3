"""A steady-state study: a sweep with reservoir ends and --until-steady runs
each point as a direct run with those options would, summary.csv carries
the time reached and the end fluxes of each run record, the balance figure
draws the energy exchanged through reservoir ends only, and bad values of
the two keys are refused in one line."""

import csv
import json
import subprocess

from conftest import GRADBIND, make_case, one_line_error, tables_of, tool, write_sweep


def test_a_sweep_of_reservoir_ends_to_the_steady_state(tmp_path):
    make_case(tmp_path / "base")
    sweep = write_sweep(tmp_path, """ends = "reservoir"
until_steady = 0.5
auto_dt = true
[set]
tf = 1.0
l = 40
[vary]
"kd(1)" = [0.2, 1.0]
""")
    out = tmp_path / "study"
    dry = tool("gradbind-sweep", "run", sweep, "--dry-run")
    assert dry.returncode == 0, dry.stderr
    assert "--ends reservoir --until-steady 0.5" in dry.stdout
    assert tool("gradbind-sweep", "run", sweep).returncode == 0
    assert json.loads((out / "sweep.json").read_text())["ends"] == "reservoir"

    direct = tmp_path / "direct"
    done = subprocess.run([GRADBIND, "--no-progress", "--ends", "reservoir", "--until-steady", "0.5",
                           "--auto-dt", "--set", "tf=1.0", "--set", "l=40", "--set", "kd(1)=0.2",
                           "--out", direct, tmp_path / "base"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert tables_of(out / "p0000") == tables_of(direct)

    assert tool("gradbind-sweep", "collect", out).returncode == 0
    with open(out / "summary.csv", newline="") as stream:
        rows = list(csv.DictReader(stream))
    for row in rows:
        record = json.loads((out / f"p000{row['index']}" / "run.json").read_text())
        assert record["until_steady"]["reached"] is True
        assert float(row["t_final"]) == record["until_steady"]["t"] < 1.0
        fluxes = record["end_fluxes"]
        assert [float(row[k]) for k in ("flux_P_x0", "flux_P_xwidth", "flux_L_x0", "flux_L_xwidth")] \
            == [fluxes[k] for k in ("Pt_x0", "Pt_xwidth", "Lt_x0", "Lt_xwidth")]
    # Stronger binding drives more P out at x = 0.
    assert float(rows[0]["flux_P_x0"]) < float(rows[1]["flux_P_x0"]) < 0.0


def test_the_balance_figure_draws_the_exchange_of_reservoir_ends_only(tmp_path):
    from gradbind_tools.plot import BALANCE, RunSources

    for ends, drawn in (("closed", False), ("reservoir", True)):
        run = tmp_path / ends
        done = subprocess.run([GRADBIND, "--no-progress", "--ends", ends, "--set", "tf=0.002",
                               "--out", run, make_case(tmp_path / "case")],
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        record = json.loads((run / "run.json").read_text())
        exchanged = RunSources(str(run), record).get(BALANCE + "exchanged")
        assert (exchanged is not None) == drawn
        if drawn:
            assert exchanged.y[-1] == record["energy_balance"]["exchanged"] > 0.0
        assert tool("gradbind-plot", run).returncode == 0
        assert (run / "plots" / "balance.png").exists()


def test_bad_ends_and_until_steady_are_refused(tmp_path):
    make_case(tmp_path / "base")
    for number, (body, message) in enumerate([('ends = "open"\n', "ends must be"),
                                              ("until_steady = 0\n", "until_steady must be"),
                                              ('until_steady = "soon"\n', "until_steady must be")]):
        sweep = write_sweep(tmp_path, body, out=f"study{number}")
        assert message in one_line_error(tool("gradbind-sweep", "run", sweep), "gradbind-sweep")
