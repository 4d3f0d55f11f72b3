"""Running the points of a sweep as a Slurm job array: one task per point
that is not complete, each running `gradbind-sweep run-point OUT INDEX`."""

import os
import shlex
import subprocess
import sys
import time

from .common import ToolError, shown, write_atomically
from .local import Progress
from .points import is_complete, read_joblog


# Seconds before the time limit at which a task is asked to stop.
SIGNAL_BEFORE_LIMIT = 60


def array_ranges(indices):
    """0-4 for a whole range, 1,3,5-7 for what is left of it."""
    parts, start = [], None
    for k, index in enumerate(indices):
        if start is None:
            start = index
        if k + 1 == len(indices) or indices[k + 1] != index + 1:
            parts.append(str(start) if start == index else f"{start}-{index}")
            start = None
    return ",".join(parts)


def output_pattern(out):
    """The --output value of an #SBATCH line for out/logs/JOB_TASK.out: the
    folder's '%' doubled so that Slurm takes it as itself, the whole in
    double quotes (with '"' escaped) as the #SBATCH line parser reads them,
    so that blanks and '#' stay in the name. A backslash is refused: in a
    file name Slurm takes one as 'expand no %-symbol'."""
    if "\\" in out:
        raise ToolError(f"{shown(out)}: a backslash in the sweep folder's path, which Slurm "
                        "cannot take in an --output file name; choose another out")
    logs = os.path.join(out, "logs").replace("%", "%%")
    return '"' + os.path.join(logs, "%A_%a.out").replace('"', '\\"') + '"'


def sbatch_script(sweep, indices, limit, extra, tool):
    out = sweep.out
    lines = ["#!/bin/bash",
             "#SBATCH --job-name=gradbind-sweep",
             f"#SBATCH --array={array_ranges(indices)}%{limit}",
             f"#SBATCH --cpus-per-task={sweep.threads}",
             f"#SBATCH --output={output_pattern(out)}",
             # SIGTERM to the batch shell (the task itself, by exec) a minute
             # before the time limit: the point checkpoints and stops, and
             # `gradbind-sweep run` again resumes it.
             f"#SBATCH --signal=B:TERM@{SIGNAL_BEFORE_LIMIT}"]
    lines += [f"#SBATCH {arg}" for arg in extra]
    lines += [f"# One point of the sweep in {out} per array task.",
              "INDEX=$SLURM_ARRAY_TASK_ID",
              f"exec {shlex.quote(sys.executable)} {shlex.quote(tool)} run-point "
              f"{shlex.quote(out)} \"$INDEX\"", ""]
    return "\n".join(lines)


def _command(args, what):
    try:
        return subprocess.run(args, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    except FileNotFoundError:
        raise ToolError(f"{args[0]} not found: {what} needs Slurm's commands on PATH") from None


def _last(text):
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else "no message"


def array_tasks(job):
    """The states of the array's tasks that Slurm still holds (none once it ended)."""
    for attempt in range(10):
        result = _command(["squeue", "-h", "-j", job, "-r", "-o", "%T"], "--wait")
        if result.returncode == 0:
            return result.stdout.split()
        if "Invalid job id" in result.stderr:
            return []
        time.sleep(1.0)
    raise ToolError(f"squeue -j {job}: {_last(result.stderr)}")


def wait_for(sweep, job, indices, joblog_offset):
    """Blocks until the array has ended, with the progress bar of the points;
    returns how many of them are complete."""
    progress = Progress(len(indices))
    names = {os.path.basename(sweep.point_dir(i)) for i in indices}
    try:
        while True:
            states = array_tasks(job)
            done = sum(is_complete(sweep.point_dir(i)) for i in indices)
            ended = {name for name, (status, *_) in read_joblog(sweep.out, joblog_offset).items()
                     if name in names and status != "complete"}
            progress.show(done, len(ended), states.count("RUNNING"), None)
            if not states:
                return done
            time.sleep(1.0)
    finally:
        progress.close()


def run_slurm(sweep, tool, limit, extra, dry_run, wait):
    """Submits the points that are not complete; returns the count of points
    that did not complete (0 when not waiting)."""
    indices = [i for i in range(len(sweep.points)) if not is_complete(sweep.point_dir(i))]
    if not indices:
        print(f"gradbind-sweep: all {len(sweep.points)} points are complete; nothing to submit",
              file=sys.stderr)
        return 0
    script = sbatch_script(sweep, indices, limit or len(indices), extra, tool)
    if dry_run:
        sys.stdout.write(script)
        return 0
    os.makedirs(os.path.join(sweep.out, "logs"), exist_ok=True)
    path = os.path.join(sweep.out, "sweep.sbatch")
    write_atomically(path, script)
    joblog = os.path.join(sweep.out, "joblog.tsv")
    offset = os.path.getsize(joblog) if os.path.exists(joblog) else 0
    result = _command(["sbatch", "--parsable", path], "--slurm")
    if result.returncode != 0:
        raise ToolError(f"sbatch: {_last(result.stderr)}")
    job = result.stdout.strip().split(";")[0]
    print(job, flush=True)
    if not wait:
        return 0
    done = wait_for(sweep, job, indices, offset)
    return len(indices) - done
