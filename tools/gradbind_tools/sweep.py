"""gradbind-sweep: parameter studies on this machine or on a Slurm cluster.

    gradbind-sweep run SWEEP.toml [--jobs N] [--slurm] [--dry-run] [--wait]
                                  [--restart] [--sbatch-arg=ARG ...]
    gradbind-sweep run-point OUT INDEX
    gradbind-sweep collect OUT [--format csv|json]

Exit status: 0 every point complete, 1 some point did not complete,
2 an error of the sweep itself, 130 interrupted."""

import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys

from . import program, settings, sweepfile
from .common import ArgumentParser, ToolError, refuse_control, shown, write_atomically
from .local import lock, run_local, unlock
from .points import JobLog, PointRun, is_complete, point_command
from .slurm import output_pattern, run_slurm


def find_gradbind():
    """The program: $GRADBIND, else the gradbind beside this tool, else on PATH."""
    return program.find_gradbind(beside=os.path.dirname(os.path.realpath(sys.argv[0])))


# What a sweep writes into its folder, beside the point folders: its plan and
# points, the lock, the job log, the Slurm script and logs, the summaries, and
# the temporaries these are written through.
SWEEP_ENTRIES = ("sweep.json", "points.csv", "sweep.lock", "joblog.tsv", "sweep.sbatch",
                 "logs", "summary.csv", "summary.json", "summary.png", "summary.nc")
TEMPORARY = re.compile(r"\.(sweep\.json|sweep\.sbatch|summary\.(csv|json|png|nc))\..+\.tmp.*"
                       r"|joblog\.tsv\..+\.tmp")
POINT_FOLDER = re.compile(r"p([0-9]{4,})(\.incomplete-[0-9]+)?")


def made_by_sweep(name, points):
    """Whether an entry of a sweep folder of that many points is the sweep's own."""
    point = POINT_FOLDER.fullmatch(name)
    if point:
        index = int(point[1])
        return index < points and point[1] == f"{index:04d}"
    return name in SWEEP_ENTRIES or TEMPORARY.fullmatch(name) is not None


def complete_points(out):
    """The point folders of out whose run record says complete."""
    names = sorted(os.listdir(out)) if os.path.isdir(out) else []
    return [name for name in names
            if re.fullmatch(r"p[0-9]{4,}", name) and is_complete(os.path.join(out, name))]


def restart(out, remove):
    """Removes the sweep in out (when remove) so that it starts afresh: only
    when no point of it completed and every entry is one the sweep made;
    anything else is refused and nothing is removed."""
    if not os.path.isdir(out) or not os.listdir(out):
        return
    old, _ = sweepfile.read_plan(out)
    fd = lock(out)
    try:
        done = complete_points(out)
        if done:
            raise ToolError(f"{out}: --restart refused: {len(done)} point(s) of the sweep there "
                            f"completed ({done[0]}); choose another out")
        entries = sorted(os.listdir(out))
        foreign = [name for name in entries if not made_by_sweep(name, len(old.points))]
        if foreign:
            raise ToolError(f"{out}: --restart refused: {shown(foreign[0])} is not of the sweep "
                            "there; move it away or choose another out")
        if not remove:
            return
        for name in sorted(entries, key=lambda n: n == "sweep.lock"):
            path = os.path.join(out, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
    finally:
        unlock(out, fd)


def adopt(sweep):
    """Takes over the record of an existing sweep folder (the run settings
    each point was started with), after checking that it holds this very
    sweep, so that running again resumes it and never mixes two. Other run
    settings are taken, and said; other points are refused."""
    plan_path = os.path.join(sweep.out, "sweep.json")
    points_path = os.path.join(sweep.out, "points.csv")
    if not (os.path.exists(plan_path) or os.path.exists(points_path)):
        if os.path.isdir(sweep.out) and os.listdir(sweep.out):
            raise ToolError(f"{sweep.out}: exists and is not a sweep folder; choose another out")
        return
    try:
        with open(points_path, encoding="utf-8") as stream:
            old_points = stream.read()
        old_sweep, _ = sweepfile.read_plan(sweep.out)
    except (OSError, ValueError, ToolError):
        raise ToolError(f"{sweep.out}: holds a damaged sweep (sweep.json or points.csv)") from None
    if old_sweep.identity() != sweep.identity() or old_points != sweep.points_csv():
        done = complete_points(sweep.out)
        if done:
            raise ToolError(f"{sweep.out}: holds another sweep (its sweep.json or points.csv "
                            f"differs) with {len(done)} complete point(s); choose another out")
        raise ToolError(f"{sweep.out}: holds another sweep (its sweep.json or points.csv "
                        "differs) in which no point completed; run again with --restart "
                        "to remove it and start afresh, or choose another out")
    sweep.settings_used, sweep.started_with = old_sweep.settings_used, old_sweep.started_with
    if old_sweep.settings != sweep.settings:
        todo = sum(not is_complete(sweep.point_dir(i)) for i in range(len(sweep.points)))
        print(f"gradbind-sweep: run settings changed ({settings.changes(old_sweep.settings, sweep.settings)}): "
              f"the {todo} point(s) not complete run with them, the complete ones are kept",
              file=sys.stderr)


def prepare_out(sweep, gradbind):
    """Creates the sweep folder (or goes on in the one adopt checked) and
    writes its plan, recording the run settings of the points about to run."""
    os.makedirs(sweep.out, exist_ok=True)
    plan_path = os.path.join(sweep.out, "sweep.json")
    points_path = os.path.join(sweep.out, "points.csv")
    if not os.path.exists(points_path):
        with open(points_path, "x", encoding="utf-8") as stream:
            stream.write(sweep.points_csv())
    sweep.start([i for i in range(len(sweep.points)) if not is_complete(sweep.point_dir(i))])
    write_atomically(plan_path, json.dumps(dict(sweep.plan(), gradbind=gradbind), indent=2) + "\n")


def check_points(sweep, gradbind):
    """Runs gradbind --check on every point not yet complete, which reads its
    files with its settings and runs every check of a run, writing nothing;
    the first point that fails stops the sweep before anything is made."""
    for i in range(len(sweep.points)):
        if is_complete(sweep.point_dir(i)):
            continue
        command = sweep.command(gradbind, i)
        result = subprocess.run(command[:1] + ["--check"] + command[1:], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, errors="replace")
        if result.returncode != 0:
            message = result.stderr.strip().removeprefix("gradbind: ")
            raise ToolError(f"point {i} ({os.path.basename(sweep.point_dir(i))}) fails the "
                            f"checks of gradbind --check: {message}")


def cmd_run(args):
    sweep = sweepfile.load(args.sweep_file)
    gradbind = find_gradbind()
    if args.jobs is not None and args.jobs < 1:
        raise ToolError("--jobs must be at least 1")
    tool = os.path.realpath(sys.argv[0])
    if args.slurm:
        output_pattern(sweep.out)  # refused before anything is written
    if args.restart:
        restart(sweep.out, remove=not args.dry_run)
    if not (args.restart and args.dry_run):  # else the folder would have been removed
        adopt(sweep)
    if args.dry_run:
        check_points(sweep, gradbind)
    if args.dry_run and not args.slurm:
        for i in range(len(sweep.points)):
            if not is_complete(sweep.point_dir(i)):
                print(shlex.join(point_command(sweep, gradbind, i)))
        return 0
    if not args.dry_run:
        prepare_out(sweep, gradbind)
    if args.slurm:
        # Not while a local sweep runs in the same folder.
        if not args.dry_run:
            unlock(sweep.out, lock(sweep.out))
        left = run_slurm(sweep, tool, args.jobs, args.sbatch_arg, args.dry_run, args.wait)
    else:
        jobs = args.jobs or max(1, len(os.sched_getaffinity(0)) // sweep.threads)
        left = run_local(sweep, gradbind, jobs)
    if left:
        print(f"gradbind-sweep: {left} of {len(sweep.points)} points did not complete; "
              f"see {os.path.join(sweep.out, 'joblog.tsv')}", file=sys.stderr)
        return 1
    return 0


def cmd_run_point(args):
    sweep, plan = sweepfile.read_plan(args.out)
    if not 0 <= args.index < len(sweep.points):
        raise ToolError(f"point {args.index} is not in {sweep.out} (0 to {len(sweep.points) - 1})")
    name = os.path.basename(sweep.point_dir(args.index))
    if is_complete(sweep.point_dir(args.index)):
        print(f"gradbind-sweep: {name} is complete already", file=sys.stderr)
        return 0
    joblog = JobLog(sweep.out)
    run = PointRun(sweep, plan["gradbind"], args.index)
    for signo in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signo, lambda s, frame: run.interrupt(s))
    status, code, message = run.finish(joblog)
    print(f"gradbind-sweep: {name} {status}, exit status {code}"
          + (f": {message}" if message else ""), file=sys.stderr)
    return 0 if status == "complete" else (code or 1)


def main(argv):
    parser = ArgumentParser(prog="gradbind-sweep",
                            description="Parameter studies of gradbind, locally or on Slurm.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND",
                                     parser_class=ArgumentParser)
    run = commands.add_parser(
        "run", help="run (or resume) the points of a sweep file",
        description=f"Runs (or resumes) the points of a sweep file: at most "
                    f"{sweepfile.MAX_POINTS} points, counted before any is made; a control "
                    "character in any string of the file or in --sbatch-arg is refused.")
    run.add_argument("sweep_file", metavar="SWEEP.toml")
    run.add_argument("--jobs", type=int, metavar="N",
                     help="local workers (default cores / threads); with --slurm the "
                          "tasks running at once (default all)")
    run.add_argument("--slurm", action="store_true", help="submit a Slurm job array")
    run.add_argument("--dry-run", action="store_true",
                     help="print the commands (or the sbatch script); run nothing")
    run.add_argument("--wait", action="store_true", help="with --slurm, wait for the array")
    run.add_argument("--restart", action="store_true",
                     help="first remove the sweep in the out folder (only when none of its "
                          "points completed) and start afresh")
    run.add_argument("--sbatch-arg", action="append", default=[], metavar="ARG",
                     help="an #SBATCH line of the script, e.g. --sbatch-arg=--partition=short")
    point = commands.add_parser("run-point", help="run one point (a task of the job array)")
    point.add_argument("out", metavar="OUT")
    point.add_argument("index", type=int, metavar="INDEX")
    summary = commands.add_parser("collect", help="summary.csv (or .json) and summary.png")
    summary.add_argument("out", metavar="OUT")
    summary.add_argument("--format", choices=("csv", "json"), default="csv")
    args = parser.parse_args(argv)
    if args.command == "run":
        if args.wait and not args.slurm:
            raise ToolError("--wait goes with --slurm (a local sweep always waits)")
        for number, arg in enumerate(args.sbatch_arg, start=1):
            # Each becomes one line of the script: a line break would start another.
            refuse_control(arg, f"--sbatch-arg {number}")
        return cmd_run(args)
    if args.command == "run-point":
        return cmd_run_point(args)
    from .collect import collect  # matplotlib only where it is needed
    print(collect(args.out, args.format))
    return 0
