"""One point of a sweep: whether it is complete, moving an incomplete one
aside, running it, and the job log that records every run."""

import os
import signal
import socket
import stat
import subprocess
import tempfile
import time
from datetime import datetime, timezone

from .common import ToolError, created_mode, open_regular, read_run_record, shown

# The first five columns are those of the first job logs, in their places, so
# that a reader of either kind reads both; the start (UTC) and the host come
# after, as in the job log of GNU parallel.
JOBLOG_HEADER = "point\tstatus\texit_code\tseconds\tstderr\tstart\thost\n"
JOBLOG_HEADERS = (JOBLOG_HEADER, "point\tstatus\texit_code\tseconds\tstderr\n")
ENDED = ("complete", "stopped", "interrupted")


def record_of(point_dir):
    try:
        return read_run_record(point_dir)
    except ToolError:
        return None


def is_complete(point_dir):
    record = record_of(point_dir)
    return record is not None and record.get("status") == "complete"


def has_checkpoint(point_dir):
    """A point stopped after its first checkpoint goes on from it."""
    return os.path.isfile(os.path.join(point_dir, "checkpoint.bin"))


def resumes(sweep, index):
    """A point goes on from its checkpoint when it has one and was started
    with run settings that a resume keeps (the threads may change)."""
    return has_checkpoint(sweep.point_dir(index)) and sweep.resumable(index)


def point_command(sweep, gradbind, index):
    """The command that runs a point: a resume when it has a checkpoint."""
    if resumes(sweep, index):
        return sweep.resume_command(gradbind, index)
    return sweep.command(gradbind, index)


def move_aside(point_dir):
    """Moves an incomplete point folder to the first free NAME.incomplete-K."""
    if not os.path.lexists(point_dir):
        return None
    k = 1
    while os.path.lexists(f"{point_dir}.incomplete-{k}"):
        k += 1
    target = f"{point_dir}.incomplete-{k}"
    os.rename(point_dir, target)
    return target


def outcome(point_dir, returncode):
    """(status, exit code) of a finished run: the run record's status, or
    'failed' when the program ended without one (an input error, say)."""
    code = returncode if returncode >= 0 else 128 - returncode
    record = record_of(point_dir)
    status = record.get("status") if record else None
    if status not in ENDED:
        status = "interrupted" if code >= 128 else "failed"
    return status, code


def last_line(stream):
    stream.seek(0)
    lines = [line.strip() for line in stream.read().decode("utf-8", "replace").splitlines()]
    lines = [line for line in lines if line]
    return " ".join(lines[-1].split()) if lines else ""


class JobLog:
    """out/joblog.tsv: one line per finished run, appended in one write."""

    def __init__(self, out):
        self.path = os.path.join(out, "joblog.tsv")
        if os.path.exists(self.path):
            # Checked before any point starts: appending to a FIFO would block.
            if not stat.S_ISREG(os.stat(self.path).st_mode):
                raise ToolError(f"{shown(self.path)}: not a regular file")
            return
        # Created with its header in one step: a reader never sees it empty,
        # and of two tasks creating it at once one wins.
        fd, tmp = tempfile.mkstemp(dir=out, prefix=f"joblog.tsv.{socket.gethostname()}.",
                                   suffix=".tmp")
        with os.fdopen(fd, "w", encoding="utf-8") as stream:
            stream.write(JOBLOG_HEADER)
        os.chmod(tmp, created_mode())
        try:
            os.link(tmp, self.path)
        except FileExistsError:
            pass
        finally:
            os.unlink(tmp)

    def append(self, name, status, code, seconds, message, start):
        """One row: start is the wall-clock time (seconds since the epoch) at
        which the run began, seconds its wall time to the end of its process."""
        started = datetime.fromtimestamp(start, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")
        line = (f"{name}\t{status}\t{code}\t{seconds:.3f}\t{message.replace(chr(9), ' ')}"
                f"\t{started[:-3]}Z\t{socket.gethostname()}\n")
        fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_NONBLOCK | os.O_CLOEXEC)
        try:
            os.write(fd, line.encode("utf-8"))
        finally:
            os.close(fd)


def read_joblog(out, offset=0):
    """The last (status, exit code, stderr line) of each point in out/joblog.tsv, from
    the line at byte offset on. The log is appended by every task of a sweep,
    on a shared file system too, so a garbled byte is read as U+FFFD and a
    line that is not a row is passed over rather than stop the reading."""
    last = {}
    try:
        with open_regular(os.path.join(out, "joblog.tsv"), encoding="utf-8",
                          errors="replace") as stream:
            stream.seek(offset)
            for line in stream:
                if line in JOBLOG_HEADERS:
                    continue
                fields = line.rstrip("\n").split("\t")
                if len(fields) >= 3:
                    last[fields[0]] = (fields[1], fields[2],
                                       fields[4] if len(fields) > 4 else "")
    except FileNotFoundError:
        pass
    return last


class PointRun:
    """A running point: the program in a process group of its own, so that
    an interruption reaches it once, from here, through its own handling. A
    point with a checkpoint is resumed (unless the run settings changed
    since it started); any other incomplete one is moved aside and run afresh."""

    def __init__(self, sweep, gradbind, index, pass_fds=()):
        self.index = index
        self.name = os.path.basename(sweep.point_dir(index))
        self.dir = sweep.point_dir(index)
        if not resumes(sweep, index):
            move_aside(self.dir)
        command = point_command(sweep, gradbind, index)
        self.err = tempfile.TemporaryFile()
        self.started = time.time()
        self.start = time.monotonic()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.err,
                                        process_group=0, pass_fds=pass_fds)

    def interrupt(self, signo=signal.SIGINT):
        try:
            os.killpg(self.process.pid, signo)
        except ProcessLookupError:
            pass

    def finish(self, joblog):
        """Records the ended run; returns (status, exit code, last stderr line)."""
        returncode = self.process.wait()
        seconds = time.monotonic() - self.start
        status, code = outcome(self.dir, returncode)
        message = last_line(self.err)
        self.err.close()
        joblog.append(self.name, status, code, seconds, message, self.started)
        return status, code, message
