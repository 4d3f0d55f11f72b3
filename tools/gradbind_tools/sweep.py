"""gradbind-sweep: parameter studies on this machine or on a Slurm cluster.

    gradbind-sweep run SWEEP.toml [--jobs N] [--slurm] [--dry-run] [--wait]
                                  [--sbatch-arg=ARG ...]
    gradbind-sweep run-point OUT INDEX
    gradbind-sweep collect OUT [--format csv|json]

Exit status: 0 every point complete, 1 some point did not complete,
2 an error of the sweep itself, 130 interrupted."""

import json
import os
import shlex
import shutil
import signal
import sys

from . import sweepfile
from .common import ArgumentParser, ToolError, refuse_control, write_atomically
from .local import lock, run_local
from .points import JobLog, PointRun, is_complete
from .slurm import output_pattern, run_slurm


def find_gradbind():
    """The program: $GRADBIND, else the gradbind beside this tool, else on PATH."""
    name = os.environ.get("GRADBIND")
    if name:
        path = name if os.sep in name else shutil.which(name)
    else:
        beside = os.path.join(os.path.dirname(os.path.realpath(sys.argv[0])), "gradbind")
        path = beside if os.access(beside, os.X_OK) else shutil.which("gradbind")
    if not path or not os.path.isfile(path) or not os.access(path, os.X_OK):
        raise ToolError(f"cannot find the program gradbind ({name or 'not beside the tool, not on PATH'}); "
                        "set GRADBIND to its path")
    return os.path.abspath(path)


def prepare_out(sweep, gradbind):
    """Creates the sweep folder, or checks that an existing one holds this
    very sweep, so that running again resumes it and never mixes two."""
    os.makedirs(sweep.out, exist_ok=True)
    plan_path = os.path.join(sweep.out, "sweep.json")
    points_path = os.path.join(sweep.out, "points.csv")
    plan = sweep.plan()
    if os.path.exists(plan_path) or os.path.exists(points_path):
        try:
            with open(plan_path, encoding="utf-8") as stream:
                old = json.load(stream)
            with open(points_path, encoding="utf-8") as stream:
                old_points = stream.read()
        except (OSError, ValueError):
            raise ToolError(f"{sweep.out}: holds a damaged sweep (sweep.json or points.csv)") from None
        old.pop("gradbind", None)
        if old != plan or old_points != sweep.points_csv():
            raise ToolError(f"{sweep.out}: holds another sweep (its sweep.json or points.csv "
                            "differs); choose another out")
    elif os.listdir(sweep.out):
        raise ToolError(f"{sweep.out}: exists and is not a sweep folder; choose another out")
    else:
        with open(points_path, "x", encoding="utf-8") as stream:
            stream.write(sweep.points_csv())
    write_atomically(plan_path, json.dumps(dict(plan, gradbind=gradbind), indent=2) + "\n")


def cmd_run(args):
    sweep = sweepfile.load(args.sweep_file)
    gradbind = find_gradbind()
    if args.jobs is not None and args.jobs < 1:
        raise ToolError("--jobs must be at least 1")
    tool = os.path.realpath(sys.argv[0])
    if args.slurm:
        output_pattern(sweep.out)  # refused before anything is written
    if args.dry_run and not args.slurm:
        for i in range(len(sweep.points)):
            if not is_complete(sweep.point_dir(i)):
                print(shlex.join(sweep.command(gradbind, i)))
        return 0
    if not args.dry_run:
        prepare_out(sweep, gradbind)
    if args.slurm:
        # Not while a local sweep runs in the same folder.
        if not args.dry_run:
            os.close(lock(sweep.out))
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
