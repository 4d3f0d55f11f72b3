"""Running the points of a sweep on this machine with N workers."""

import fcntl
import os
import signal
import sys
import time

from .common import Interrupted, ToolError
from .points import JobLog, PointRun, is_complete


def _clock(seconds):
    if seconds is None:
        return "--:--"
    seconds = int(round(seconds))
    hours, rest = divmod(seconds, 3600)
    return f"{hours}:{rest // 60:02d}:{rest % 60:02d}" if hours else f"{rest // 60}:{rest % 60:02d}"


class Progress:
    """A one-line progress bar on standard error, rewritten in place; only
    on a terminal (elsewhere joblog.tsv tells the progress)."""

    def __init__(self, total, stream=sys.stderr):
        self.total, self.stream = total, stream
        self.tty = stream.isatty()
        self.shown, self.last = None, 0.0

    def show(self, done, failed, running, left):
        width = 30
        filled = int(width * (done + failed) / self.total) if self.total else width
        line = (f"[{'#' * filled}{'.' * (width - filled)}] {done}/{self.total} done, "
                f"{failed} failed, {running} running, {_clock(left)} left")
        now = time.monotonic()
        if self.tty:
            if line != self.shown and (now - self.last > 0.2 or (done + failed) == self.total):
                self.stream.write(f"\r{line}\x1b[K")
                self.stream.flush()
                self.shown, self.last = line, now

    def close(self):
        if self.tty and self.shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()


def lock(out):
    """Holds out/sweep.lock for the life of this sweep and of its runs. The
    file goes when the sweep ends (unlock), so a lock taken on a file that
    its holder removed meanwhile is no lock: taken again on the new one."""
    path = os.path.join(out, "sweep.lock")
    while True:
        fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            raise ToolError(f"{out}: another gradbind-sweep is running there") from None
        try:
            same = os.path.samestat(os.fstat(fd), os.stat(path))
        except FileNotFoundError:
            same = False
        if same:
            return fd
        os.close(fd)


def unlock(out, fd):
    """Removes out/sweep.lock, then lets it go: a finished sweep leaves none."""
    try:
        os.unlink(os.path.join(out, "sweep.lock"))
    except FileNotFoundError:
        pass
    os.close(fd)


def run_local(sweep, gradbind, jobs):
    """Runs every point that is not complete; returns the count of points
    that did not complete. Ctrl-C (or SIGTERM) is passed to the running
    points, which close their tables and record the interruption."""
    lock_fd = lock(sweep.out)
    joblog = JobLog(sweep.out)
    total = len(sweep.points)
    todo = [i for i in range(total) if not is_complete(sweep.point_dir(i))]
    done, failed, durations = total - len(todo), 0, []
    progress = Progress(total)
    signals = []
    previous = {s: signal.signal(s, lambda signo, frame: signals.append(signo))
                for s in (signal.SIGINT, signal.SIGTERM)}
    running, usage_error, forwarded = [], None, 0
    try:
        while todo or running:
            if signals or usage_error:
                todo = []
            for signo in signals[forwarded:]:
                for run in running:
                    run.interrupt(signo)
            forwarded = len(signals)
            while todo and len(running) < jobs:
                running.append(PointRun(sweep, gradbind, todo.pop(0), pass_fds=(lock_fd,)))
            for run in [r for r in running if r.process.poll() is not None]:
                running.remove(run)
                status, code, message = run.finish(joblog)
                durations.append(time.monotonic() - run.start)
                if status == "complete":
                    done += 1
                else:
                    failed += 1
                if code == 2 and status == "failed":
                    usage_error = usage_error or f"{run.name}: {message or 'usage error'}"
            left = None
            if durations:
                # What is left of the mean run time of the points not ended,
                # shared by the workers.
                mean = sum(durations) / len(durations)
                now = time.monotonic()
                busy = sum(min(now - r.start, mean) for r in running)
                left = (mean * (len(todo) + len(running)) - busy) / jobs
            progress.show(done, failed, len(running), left if todo or running else 0)
            time.sleep(0.05)
    except BaseException:
        # A point that cannot be started (its arguments too long for exec,
        # say) ends the sweep: the running points stop as on Ctrl-C and are
        # logged, so that none is left running on its own.
        for run in running:
            run.interrupt()
        for run in running:
            run.finish(joblog)
        raise
    finally:
        progress.close()
        for s, handler in previous.items():
            signal.signal(s, handler)
        unlock(sweep.out, lock_fd)
    if usage_error:
        raise ToolError(f"the program refused a point: {usage_error}")
    if signals:
        raise Interrupted(f"interrupted: {done} of {total} points complete; "
                          "run again to resume")
    return total - done
