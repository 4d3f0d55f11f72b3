"""gradbind-sweep run on this machine: the points against direct runs of
edited files, resuming an interrupted sweep, the errors of a sweep,
hostile sweep files refused before anything runs, starting afresh with
--restart, and the wall time a task logs."""

import json
import os
import re
import shlex
import signal
import subprocess
import time

from conftest import (TOOLS_BIN, edit_line, joblog, make_case, one_line_error,
                      run_program, tables_of, tool, write_sweep)


def stepping(out):
    """Whether a point not yet logged is running its time steps: its record
    says running and its first state is recorded (the series tables are
    created with it), so that a signal now stops it between two steps,
    where it writes its checkpoint."""
    names = {row[0] for row in joblog(out)}
    for name in os.listdir(out):
        record = out / name / "run.json"
        if name not in names and record.exists() and (out / name / "P_mass.txt").exists() and \
                json.loads(record.read_text())["status"] == "running":
            return True
    return False


def test_points_are_the_direct_runs_of_edited_files(tmp_path):
    make_case(tmp_path / "base")
    sweep = write_sweep(tmp_path, """mode = "grid"
[set]
tf = 0.002
[vary]
"kd(1)" = [0.3, 0.5]
ts_out = { start = 5, stop = 10, num = 2 }
""")
    out = tmp_path / "study"
    dry = tool("gradbind-sweep", "run", sweep, "--dry-run")
    assert dry.returncode == 0, dry.stderr
    assert len(dry.stdout.splitlines()) == 4 and "--set 'kd(1)=0.3' --set ts_out=5" in dry.stdout
    assert not out.exists()

    result = tool("gradbind-sweep", "run", sweep, "--jobs", 2)
    assert result.returncode == 0, result.stderr
    assert (out / "points.csv").read_text() == (
        "index,kd(1),ts_out\n0,0.3,5\n1,0.3,10\n2,0.5,5\n3,0.5,10\n")
    assert sorted(row[:3] for row in joblog(out)) == [
        [f"p000{i}", "complete", "0"] for i in range(4)]
    for index, (kd, ts_out) in enumerate([(0.3, 5), (0.3, 10), (0.5, 5), (0.5, 10)]):
        direct = make_case(tmp_path / f"direct{index}", tf=0.002, kd=kd)
        edit_line(os.path.join(direct, "input_numerical.txt"), "10", str(ts_out))
        assert run_program(direct).returncode == 0
        point = tables_of(out / f"p000{index}")
        assert point == tables_of(direct) and len(point) == 64


def test_a_dry_run_checks_every_point_before_the_sweep_folder_is_made(tmp_path):
    make_case(tmp_path / "base")
    sweep = write_sweep(tmp_path, '[set]\ntf = 0.002\n[vary]\n"kdd(1)" = [0.3, 0.5]\n')
    result = tool("gradbind-sweep", "run", sweep, "--dry-run")
    assert result.stdout == ""
    assert 'point 0 (p0000) fails the checks of gradbind --check: --set "kdd(1)=0.3": ' \
        'no parameter is called "kdd"' in one_line_error(result, "gradbind-sweep")
    assert not (tmp_path / "study").exists()


def test_ranges_and_modes_give_the_points_of_the_file(tmp_path):
    make_case(tmp_path / "base")
    cases = [
        ('[vary]\n"kd(1)" = { start = 0.01, stop = 1.0, num = 5, log = true }\n',
         [["kd(1)=0.01"], ["kd(1)=0.03162277660168379"], ["kd(1)=0.1"],
          ["kd(1)=0.31622776601683794"], ["kd(1)=1.0"]]),
        ('[vary]\nl = { start = 100, stop = 200, num = 3 }\ntf = { start = 0.0, stop = 0.5, num = 2 }\n',
         [["l=100", "tf=0.0"], ["l=100", "tf=0.5"], ["l=150", "tf=0.0"], ["l=150", "tf=0.5"],
          ["l=200", "tf=0.0"], ["l=200", "tf=0.5"]]),
        ('mode = "zip"\n[set]\ndc = [1.0, 1.0, 0.25]\n[vary]\nl = [10, 20]\n'
         'cq_init = [[1.0, 2.0], "3.0d0,4"]\n',
         [["dc=1.0,1.0,0.25", "l=10", "cq_init=1.0,2.0"],
          ["dc=1.0,1.0,0.25", "l=20", "cq_init=3.0d0,4"]]),
    ]
    for number, (body, points) in enumerate(cases):
        # A dry run checks each point: the strongest binding needs --auto-dt.
        result = tool("gradbind-sweep", "run",
                      write_sweep(tmp_path, "auto_dt = true\n" + body, out=f"s{number}"),
                      "--dry-run")
        assert result.returncode == 0, result.stderr
        sets = [re.findall(r"--set '?([^' ]+)'?", line) for line in result.stdout.splitlines()]
        assert sets == points
    bdf = write_sweep(tmp_path, 'integrator = "bdf"\nrtol = 1e-7\nseries_interval = 0.001\n'
                      '[vary]\nl = [10]\n', out="bdf")
    result = tool("gradbind-sweep", "run", bdf, "--dry-run")
    assert result.returncode == 0, result.stderr
    assert "--integrator bdf --rtol 1e-07 --series-interval 0.001" in result.stdout


def test_an_interrupted_sweep_resumes_running_nothing_twice(tmp_path):
    # About a second a point: far longer than the signal takes to reach it.
    make_case(tmp_path / "base", tf=0.3)
    sweep = write_sweep(tmp_path, '[vary]\n"kd(1)" = [0.3, 0.4, 0.5]\n')
    out = tmp_path / "study"
    sweeper = subprocess.Popen([os.path.join(TOOLS_BIN, "gradbind-sweep"), "run", sweep,
                                "--jobs", "1"], stderr=subprocess.PIPE, text=True)
    # Interrupt once a point is complete and a later one is stepping.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not (
            (out / "joblog.tsv").exists() and len(joblog(out)) >= 1 and stepping(out)):
        time.sleep(0.02)
    sweeper.send_signal(signal.SIGINT)
    _, stderr = sweeper.communicate(timeout=60)
    assert sweeper.returncode == 130, stderr
    assert stderr.splitlines()[-1].startswith("gradbind-sweep: interrupted")
    first = joblog(out)
    assert {row[1] for row in first} <= {"complete", "interrupted"}
    assert all(row[2] == "130" for row in first if row[1] == "interrupted")
    assert "interrupted" in {row[1] for row in first}
    done_before = {row[0] for row in first if row[1] == "complete"}
    # An interrupted point leaves a checkpoint and is resumed, not run afresh.
    checkpointed = {row[0] for row in first if row[1] == "interrupted"
                    and (out / row[0] / "checkpoint.bin").exists()}
    assert checkpointed
    starts = {name: json.loads((out / name / "run.json").read_text())["start_utc"]
              for name in done_before}

    result = tool("gradbind-sweep", "run", sweep, "--jobs", 2)
    assert result.returncode == 0, result.stderr
    rows = joblog(out)
    assert [row[1] for row in rows].count("complete") == 3
    for index in range(3):
        name = f"p000{index}"
        assert [row[0] for row in rows if row[1] == "complete"].count(name) == 1
        record = json.loads((out / name / "run.json").read_text())
        assert record["status"] == "complete"
        if name in done_before:
            assert record["start_utc"] == starts[name]
            assert not (out / f"{name}.incomplete-1").exists()
    for name in checkpointed:
        assert not (out / f"{name}.incomplete-1").exists()
        assert not (out / name / "checkpoint.bin").exists()
        record = json.loads((out / name / "run.json").read_text())
        assert len(record["resumes"]) == 1 and record["command_line"][1] == "--resume"
    again = tool("gradbind-sweep", "run", sweep)
    assert again.returncode == 0 and len(joblog(out)) == len(rows)


def test_errors_of_a_sweep_are_one_line_with_status_2(tmp_path):
    make_case(tmp_path / "base", tf=0.00001)
    cases = [
        ('bse = 1\n', "unknown key 'bse'"),
        ('mode = "zip"\n[vary]\ntf = [0.1, 0.2]\n"kd(1)" = [1.0]\n', "same length"),
        ('[vary]\ntf = { start = 1.0, stop = 2.0 }\n', "a range is"),
        ('[vary]\ntf = { start = 0.0, stop = 2.0, num = 3, log = true }\n', "start > 0"),
        ('[set]\nmasscons = true\n', "switches are 1 or 0"),
        ('[vary]\n"kd(x)" = [1.0]\n', "not a parameter name"),
        ('threads = 0\n', "threads must be"),
        ('integrator = "rk4"\n', "integrator must be"),
        ('rtol = 0\n', "rtol must be"),
        ('[set]\ntf = 0.1\n[vary]\ntf = [0.2]\n', "both set and varied"),
        ('[vary]\nbogus = [1.0, 2.0]\n', "the program refused a point: p000"),
        ('[vary]\ntf = [0.1\n', "not valid TOML"),
    ]
    for number, (body, message) in enumerate(cases):
        sweep = write_sweep(tmp_path, body, out=f"study{number}")
        assert message in one_line_error(tool("gradbind-sweep", "run", sweep), "gradbind-sweep")
    missing = write_sweep(tmp_path, "", base="nowhere")
    assert "no such case folder" in one_line_error(tool("gradbind-sweep", "run", missing),
                                                    "gradbind-sweep")
    first = write_sweep(tmp_path, '[vary]\n"kd(1)" = [0.5]\n', out="kept")
    assert tool("gradbind-sweep", "run", first).returncode == 0
    other = write_sweep(tmp_path, '[vary]\n"kd(1)" = [0.4]\n', out="kept")
    assert "holds another sweep" in one_line_error(tool("gradbind-sweep", "run", other),
                                                    "gradbind-sweep")
    assert "--wait goes with --slurm" in one_line_error(
        tool("gradbind-sweep", "run", other, "--wait"), "gradbind-sweep")
    assert "not in" in one_line_error(tool("gradbind-sweep", "run-point", tmp_path / "kept", 5),
                                      "gradbind-sweep")


def test_installed_tools_run_the_program_beside_them(tmp_path):
    prefix = tmp_path / "prefix"
    installed = subprocess.run(["cmake", "--install", TOOLS_BIN, "--prefix", prefix],
                               capture_output=True, text=True)
    assert installed.returncode == 0, installed.stderr
    with open(prefix / "bin" / "gradbind-sweep") as stream:
        interpreter = stream.readline()[2:].strip()
    assert subprocess.run([interpreter, "-c", "import numpy, matplotlib, tomllib"]).returncode == 0
    make_case(tmp_path / "base", tf=0.002)
    sweep = write_sweep(tmp_path, '[vary]\n"kd(1)" = [0.5]\n')
    env = {k: v for k, v in os.environ.items() if k != "GRADBIND"}
    result = subprocess.run([prefix / "bin" / "gradbind-sweep", "run", sweep], env=env,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    record = json.loads((tmp_path / "study" / "p0000" / "run.json").read_text())
    assert record["command_line"][0] == str(prefix / "bin" / "gradbind")
    plotted = subprocess.run([prefix / "bin" / "gradbind-plot", tmp_path / "study" / "p0000"],
                             capture_output=True, text=True)
    assert plotted.returncode == 0, plotted.stderr


def test_hostile_sweep_files_are_refused_before_anything_runs(tmp_path):
    make_case(tmp_path / "base", tf=0.00001)
    # (out as TOML text, the rest of the file, extra options, the one-line message);
    # each refused case would start points if it were checked late.
    refused = [
        ('"st\\nINJECTED"', '[vary]\ntf = [0.001, 0.002]\n', [], "out: a control character (\\n)"),
        ('"study"', '[vary]\ntf = [0.001, "0.002\\u0000"]\n', [], "[vary] tf[2]: a control character (\\x00)"),
        ('"study"', '[set]\n"tf\\u001b[31m" = 0.001\n', [], "a key of [set]: a control character (\\x1b)"),
        ('"study"', '[vary]\ntf = { start = 0.001, stop = 0.002, num = 1000000000000 }\n', [],
         "1000000000000 points; a sweep has at most 1000000"),
        ('"study"', '[vary]\ntf = { start = 0.001, stop = 0.002, num = 1000 }\n'
                    '"kd(1)" = { start = 0.1, stop = 1.0, num = 1001 }\n', [],
         "1001000 points; a sweep has at most 1000000"),
        ('"study"', '[vary]\ntf = [0.001]\n', ["--slurm", "--sbatch-arg=--time=10\necho INJECTED"],
         "--sbatch-arg 1: a control character (\\n)"),
        ('"st\\\\udy"', '[vary]\ntf = [0.001]\n', ["--slurm"], "a backslash in the sweep folder's path"),
    ]
    for number, (out, body, options, message) in enumerate(refused):
        sweep = tmp_path / f"hostile{number}.toml"
        sweep.write_text(f'base = "base"\nout = {out}\n{body}')
        line = one_line_error(tool("gradbind-sweep", "run", sweep, *options), "gradbind-sweep")
        assert message in line and "\x1b" not in line, line
        assert sorted(os.listdir(tmp_path)) == sorted(
            ["base"] + [f"hostile{k}.toml" for k in range(number + 1)])

    # '%', blanks, '#' and '"' in out are taken as themselves by Slurm and the shell.
    sweep = tmp_path / "odd.toml"
    sweep.write_text('base = "base"\nout = "st %x y#\\"q"\n[vary]\ntf = [0.001]\n')
    dry = tool("gradbind-sweep", "run", sweep, "--slurm", "--dry-run")
    assert dry.returncode == 0, dry.stderr
    out = f'{tmp_path}/st %x y#"q'
    lines = dry.stdout.splitlines()
    assert f'#SBATCH --output="{tmp_path}/st %%x y#\\"q/logs/%A_%a.out"' in lines, dry.stdout
    assert lines[-1].endswith(f" run-point {shlex.quote(out)} \"$INDEX\""), dry.stdout
    assert not os.path.exists(out)


def test_a_point_that_cannot_start_stops_and_logs_the_running_ones(tmp_path):
    make_case(tmp_path / "base", tf=0.1)
    # The last value is longer than exec takes for one argument.
    sweep = write_sweep(tmp_path, f'[vary]\n"kd(1)" = ["0.5", "0.4", "0.{"0" * 200000}1"]\n')
    line = one_line_error(tool("gradbind-sweep", "run", sweep, "--jobs", 3), "gradbind-sweep")
    assert "Argument list too long" in line
    assert sorted(row[:3] for row in joblog(tmp_path / "study")) == [
        ["p0000", "interrupted", "130"], ["p0001", "interrupted", "130"]]


def test_restart_removes_a_sweep_in_which_no_point_completed(tmp_path):
    make_case(tmp_path / "base", tf=0.002)
    # A misspelt name: the program refuses the first point, the folder stays.
    wrong = write_sweep(tmp_path, '[vary]\n"kdd(1)" = [0.4, 0.5]\n')
    assert "the program refused a point" in one_line_error(tool("gradbind-sweep", "run", wrong),
                                                            "gradbind-sweep")
    out = tmp_path / "study"
    (out / "logs").mkdir()  # as a Slurm submission leaves it
    corrected = write_sweep(tmp_path, '[vary]\n"kd(1)" = [0.4, 0.5]\n')
    line = one_line_error(tool("gradbind-sweep", "run", corrected), "gradbind-sweep")
    assert "no point completed; run again with --restart" in line
    assert tool("gradbind-sweep", "run", corrected, "--restart", "--dry-run").returncode == 0
    assert (out / "logs").is_dir()  # a dry run removes nothing

    result = tool("gradbind-sweep", "run", corrected, "--restart")
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(out)) == ["joblog.tsv", "p0000", "p0001", "points.csv",
                                       "sweep.json"]
    assert sorted(row[:2] for row in joblog(out)) == [["p0000", "complete"], ["p0001", "complete"]]

    # Refused, removing nothing, once a point completed or beside a file of the user's.
    other = write_sweep(tmp_path, '[vary]\n"kd(1)" = [0.3]\n')
    for option, message in [(), "with 2 complete point(s); choose another out"], \
            [("--restart",), "--restart refused: 2 point(s) of the sweep there completed (p0000)"]:
        assert message in one_line_error(tool("gradbind-sweep", "run", other, *option),
                                         "gradbind-sweep")
    for name in ("p0000", "p0001"):
        (out / name / "run.json").unlink()
    (out / "notes.txt").write_text("mine")
    assert "notes.txt is not of the sweep there" in one_line_error(
        tool("gradbind-sweep", "run", other, "--restart"), "gradbind-sweep")
    assert sorted(os.listdir(out)) == ["joblog.tsv", "notes.txt", "p0000", "p0001", "points.csv",
                                       "sweep.json"]


def test_a_task_logs_the_wall_time_of_its_run(tmp_path):
    make_case(tmp_path / "base", tf=0.002)
    sweep = write_sweep(tmp_path, '[vary]\n"kd(1)" = [0.5]\n')
    assert tool("gradbind-sweep", "run", sweep).returncode == 0
    out = tmp_path / "study"
    (out / "p0000" / "run.json").unlink()
    result = tool("gradbind-sweep", "run-point", out, 0)
    assert result.returncode == 0, result.stderr
    rows = joblog(out)
    record = json.loads((out / "p0000" / "run.json").read_text())
    assert len(rows) == 2 and float(rows[-1][3]) >= record["wall_seconds"] > 0, rows


def test_other_run_settings_rerun_only_the_points_not_complete(tmp_path):
    make_case(tmp_path / "base", tf=0.002)
    points = '[vary]\n"kd(1)" = [0.5, 0.01]\n'  # kd = 0.01 is unstable at time zero
    assert tool("gradbind-sweep", "run", write_sweep(tmp_path, points)).returncode == 1
    out = tmp_path / "study"
    assert not (out / "sweep.lock").exists()  # a sweep that ended leaves no lock
    first = json.loads((out / "p0000" / "run.json").read_text())["start_utc"]
    # As a sweep folder of an earlier gradbind-sweep recorded it.
    plan = json.loads((out / "sweep.json").read_text())
    (out / "sweep.json").write_text(json.dumps(
        {key: plan[key] for key in ("base", "set", "vary", "mode", "auto_dt", "threads",
                                    "points", "gradbind")}))

    result = tool("gradbind-sweep", "run", write_sweep(tmp_path, "auto_dt = true\n" + points))
    assert result.returncode == 0, result.stderr
    assert "run settings changed (auto_dt: false -> true): the 1 point(s) not complete run " \
        "with them, the complete ones are kept" in result.stderr
    assert json.loads((out / "p0000" / "run.json").read_text())["start_utc"] == first
    assert "--auto-dt" in json.loads((out / "p0001" / "run.json").read_text())["command_line"]
    plan = json.loads((out / "sweep.json").read_text())
    assert [used["auto_dt"] for used in plan["settings_used"]] == [False, True]
    assert plan["started_with"] == [0, 1]
    assert tool("gradbind-sweep", "collect", out).returncode == 0
    assert [line.split(",")[7] for line in (out / "summary.csv").read_text().splitlines()] == \
        ["run_settings", "defaults", "auto_dt=true"]
    # Other points stay refused, whatever the settings.
    other = write_sweep(tmp_path, 'auto_dt = true\n[vary]\n"kd(1)" = [0.5, 0.02]\n')
    assert "holds another sweep" in one_line_error(tool("gradbind-sweep", "run", other),
                                                    "gradbind-sweep")


def test_a_checkpoint_goes_on_only_under_the_settings_it_started_with(tmp_path):
    from gradbind_tools import sweepfile
    from gradbind_tools.points import point_command

    make_case(tmp_path / "base")
    sweep = sweepfile.load(write_sweep(tmp_path, 'integrator = "bdf"\nthreads = 2\n'
                                                 '[vary]\nl = [10]\n'))
    (tmp_path / "study" / "p0000").mkdir(parents=True)
    (tmp_path / "study" / "p0000" / "checkpoint.bin").write_bytes(b"")
    sweep.start([0])
    started = dict(sweep.settings)
    for changed, resumed in [({}, True), ({"threads": 4}, True),
                             ({"integrator": "explicit"}, False), ({"rtol": 1e-6}, False),
                             ({"netcdf": True}, False)]:
        sweep.settings = {**started, **changed}
        command = point_command(sweep, "gradbind", 0)
        assert (command[1] == "--resume") is resumed, changed
