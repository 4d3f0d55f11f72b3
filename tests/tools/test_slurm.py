"""gradbind-sweep run --slurm end to end on a private single-node Slurm:
the script, a job array that runs every point, the same tables and summary
as a local sweep, and re-submitting only the points that are not complete."""

import json
import os
import re

import pytest

from conftest import joblog, make_case, tables_of, tool, write_sweep
from private_slurm import PrivateSlurm, missing_reason

reason = missing_reason()
pytestmark = pytest.mark.skipif(reason is not None, reason=str(reason))


@pytest.fixture(scope="module")
def slurm(tmp_path_factory):
    cluster = PrivateSlurm(str(tmp_path_factory.mktemp("slurm")), cpus=2)
    try:
        cluster.start()
        yield cluster
    finally:
        cluster.stop()


def test_a_job_array_runs_the_points_that_are_not_complete(tmp_path, slurm):
    make_case(tmp_path / "base", tf=0.002)
    body = 'auto_dt = true\n[vary]\n"kd(1)" = [0.01, 0.1, 0.5]\n'
    sweep = write_sweep(tmp_path, body)
    out = tmp_path / "study"
    env = slurm.env

    dry = tool("gradbind-sweep", "run", sweep, "--slurm", "--dry-run", "--jobs", 2,
               "--sbatch-arg=--time=10", env=env)
    assert dry.returncode == 0, dry.stderr
    script = dry.stdout
    for line in ["#SBATCH --array=0-2%2", "#SBATCH --cpus-per-task=1",
                 f'#SBATCH --output="{out}/logs/%A_%a.out"', "#SBATCH --time=10",
                 "INDEX=$SLURM_ARRAY_TASK_ID"]:
        assert line in script.splitlines(), script
    assert re.search(rf"run-point {re.escape(str(out))} \"\$INDEX\"$", script, re.M), script
    assert not out.exists()

    submitted = tool("gradbind-sweep", "run", sweep, "--slurm", "--wait", "--jobs", 2, env=env)
    assert submitted.returncode == 0, submitted.stderr
    job = submitted.stdout.strip()
    assert job.isdigit()
    for index in range(3):
        assert (out / "logs" / f"{job}_{index}.out").exists()
    assert (out / "sweep.sbatch").exists()

    local = write_sweep(tmp_path, body, out="local")
    assert tool("gradbind-sweep", "run", local).returncode == 0
    for index in range(3):
        name = f"p000{index}"
        assert tables_of(out / name) == tables_of(tmp_path / "local" / name)
    for folder in (out, tmp_path / "local"):
        assert tool("gradbind-sweep", "collect", folder).returncode == 0
    assert (out / "summary.csv").read_text() == (tmp_path / "local" / "summary.csv").read_text()

    # A point gone missing is the only one submitted again.
    os.rename(out / "p0001", tmp_path / "p0001-moved")
    dry = tool("gradbind-sweep", "run", sweep, "--slurm", "--dry-run", env=env)
    assert "#SBATCH --array=1%1" in dry.stdout.splitlines(), dry.stdout
    again = tool("gradbind-sweep", "run", sweep, "--slurm", "--wait", env=env)
    assert again.returncode == 0, again.stderr
    completions = [row[0] for row in joblog(out) if row[1] == "complete"]
    assert sorted(completions) == ["p0000", "p0001", "p0001", "p0002"]
    assert tables_of(out / "p0001") == tables_of(tmp_path / "local" / "p0001")
    done = tool("gradbind-sweep", "run", sweep, "--slurm", env=env)
    assert done.returncode == 0 and "nothing to submit" in done.stderr


def test_a_sweep_folder_with_percent_blank_hash_and_quotes(tmp_path, slurm):
    make_case(tmp_path / "base", tf=0.002)
    sweep = tmp_path / "odd.toml"
    sweep.write_text('base = "base"\nout = "st %x y#\\"q\'z"\n[vary]\n"kd(1)" = [0.5]\n')
    submitted = tool("gradbind-sweep", "run", sweep, "--slurm", "--wait", env=slurm.env)
    assert submitted.returncode == 0, submitted.stderr
    out = tmp_path / 'st %x y#"q\'z'
    assert os.listdir(out / "logs") == [f"{submitted.stdout.strip()}_0.out"]
    assert [row[:2] for row in joblog(out)] == [["p0000", "complete"]]


def test_a_point_past_its_time_limit_checkpoints_and_is_resumed(tmp_path, slurm):
    # Far longer than a time limit of one minute: the script's --signal asks
    # the point to stop a minute before it, that is at once; each submission
    # takes about a minute whatever the speed of the build.
    make_case(tmp_path / "base", tf=500)
    sweep = write_sweep(tmp_path, '[vary]\n"kd(1)" = [0.5]\n')
    out = tmp_path / "study"
    point = out / "p0000"
    states = []
    for submission in range(2):
        ended = tool("gradbind-sweep", "run", sweep, "--slurm", "--wait",
                     "--sbatch-arg=--time=1", env=slurm.env, timeout=240)
        assert ended.returncode == 1, ended.stderr
        assert [row[1] for row in joblog(out)] == ["interrupted"] * (submission + 1)
        assert (point / "checkpoint.bin").exists()
        record = json.loads((point / "run.json").read_text())
        assert record["status"] == "interrupted"
        states.append(record["state"])
    # The second submission went on from the state the first stopped at.
    assert [resume["from_state"] for resume in record["resumes"]] == [states[0]]
    assert states[1] > states[0]
    assert not (out / "p0000.incomplete-1").exists()
