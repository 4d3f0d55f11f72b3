"""End-to-end tests of the run record, the progress line and the install.

The real program runs in fresh temporary folders. The run record is parsed
with Python's json module and checked against the run; progress is read
through a pseudo-terminal. Needs only the Python standard library.

Environment: GRADBIND_EXE, GRADBIND_EXAMPLES, GRADBIND_BUILD_DIR, CMAKE_COMMAND.
"""

import json
import os
import re
import resource
import select
import signal
import socket
import subprocess
import tempfile
import time
import unittest

EXE = os.environ["GRADBIND_EXE"]
EXAMPLES = os.environ["GRADBIND_EXAMPLES"]
ONE_REACTION = os.path.join(EXAMPLES, "one_reaction")

RECORD_KEYS = [
    "program", "version", "commit", "command_line", "host", "run_dir", "out_dir",
    "start_utc", "end_utc", "status", "message", "exit_status", "parameters", "overrides",
    "dx", "dt_requested", "dt_limit", "dt", "dt_source", "integrator", "ends", "initial_state",
    "until_steady", "nt", "ts_out", "series_interval", "threads", "threads_requested", "state",
    "tables", "missing_tables", "asterisk_values", "asterisk_tables", "energy_balance",
    "end_fluxes", "equilibrium_faults", "resumes", "wall_seconds", "cpu_seconds",
]
PARAMETER_KEYS = [
    "width", "tf", "numchan", "dt", "l", "bc", "ts_out", "ncq", "ns", "nrxn", "cs_init",
    "cq_init", "dc", "channel", "eqm_initial", "midpoint_x", "sigma", "nr", "np", "k1", "k2",
    "kd", "nu", "switches",
]
SWITCHES = [
    "finalconc", "masscons", "grad", "poly", "gradpoly", "crossdiff", "diffforce", "diffflux",
    "diffflux2", "thermforce", "thermflux", "dualpotl", "energydiss", "chemenergy", "molfrac",
    "qkratio", "chemshift",
]
ISO_UTC = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\Z")
PROGRESS = re.compile(
    r"gradbind: +(\d+)% +state (\d+) of nt = (\d+) +t = \S+ +dt = \S+ +elapsed .+ left \S+")

# dt below the diffusion limit of the example: the step asked for is the one
# used, so a complete run leaves standard error without a note.
STEP = ["--set", "dt=4e-6"]
# 25 million steps of 201 points on one thread: far longer than any test
# waits; the test that runs it interrupts it once it has seen what it needs.
ENDLESS_RUN = ["--threads", "1", "--set", "tf=100.0", "--set", "finalconc=0"] + STEP


def run(arguments, cwd):
    """Runs the program; standard output and error as text, line ends kept."""
    result = subprocess.run([EXE] + arguments, cwd=cwd, capture_output=True)
    result.stdout, result.stderr = result.stdout.decode(), result.stderr.decode()
    return result


def load_record(folder):
    with open(os.path.join(folder, "run.json"), encoding="utf-8") as f:
        return json.load(f)


class Folder(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="gradbind-record-")
        self.dir = os.path.realpath(self._tmp.name)

    def tearDown(self):
        self._tmp.cleanup()


class RunRecord(Folder):
    def test_a_complete_run_is_described_in_full(self):
        arguments = ["--set", "tf=0.002", "--set", "kd(1)=0.3", "--out", "out", ONE_REACTION]
        before, started = resource.getrusage(resource.RUSAGE_CHILDREN), time.monotonic()
        result = run(arguments, self.dir)
        elapsed = time.monotonic() - started
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.assertEqual(result.returncode, 0, result.stderr)
        out = os.path.join(self.dir, "out")
        with open(os.path.join(out, "run.json"), encoding="utf-8") as f:
            text = f.read()
        record = json.loads(text)

        self.assertEqual(list(record), RECORD_KEYS)
        self.assertTrue(text.endswith("}\n"))
        for line in text.splitlines():
            indent = len(line) - len(line.lstrip(" "))
            self.assertEqual(indent % 2, 0, line)

        version = run(["--version"], self.dir).stdout.split()
        self.assertEqual(record["program"], "gradbind")
        self.assertEqual(record["version"], version[1])
        if record["commit"] is not None:
            self.assertIn(record["commit"], " ".join(version))
        self.assertEqual(record["command_line"], [EXE] + arguments)
        self.assertEqual(record["host"], socket.gethostname())
        self.assertEqual(record["run_dir"], os.path.realpath(ONE_REACTION))
        self.assertEqual(record["out_dir"], out)
        self.assertRegex(record["start_utc"], ISO_UTC)
        self.assertRegex(record["end_utc"], ISO_UTC)
        self.assertLessEqual(record["start_utc"], record["end_utc"])
        self.assertEqual(record["status"], "complete")
        self.assertIsNone(record["message"])
        self.assertEqual(record["exit_status"], 0)
        self.assertEqual(record["overrides"], ["tf=0.002", "kd(1)=0.3"])

        p = record["parameters"]
        self.assertEqual(list(p), PARAMETER_KEYS)
        self.assertEqual(list(p["switches"]), SWITCHES)
        self.assertEqual(set(p["switches"].values()), {1})
        self.assertEqual((p["width"], p["tf"], p["numchan"], p["dt"], p["l"], p["bc"], p["ts_out"]),
                         (1.0, 0.002, 1, 4.0e-6, 200, 0, 10))
        self.assertEqual((p["ncq"], p["ns"], p["nrxn"]), (2, 3, 1))
        self.assertEqual(p["cq_init"], [1.0, 1.0])
        self.assertEqual(p["dc"], [1.0, 1.0, 0.5])
        self.assertEqual(p["channel"], [5, 1, 5])
        self.assertEqual(p["midpoint_x"], [0.5] * 6)
        self.assertEqual(p["sigma"], [0.1] * 6)
        self.assertEqual((p["nr"], p["np"], p["k1"], p["k2"], p["kd"]), ([2], [1], [1.0], [0.5], [0.3]))
        self.assertEqual(p["nu"], [[-1.0, -1.0, 1.0]])
        for name in ("width", "tf", "dt", "k1", "kd", "sigma"):
            self.assertIsInstance(p[name] if name in ("width", "tf", "dt") else p[name][0], float, name)

        dx = 1.0 / 200
        dt_limit = (0.16666666666666666 * (dx * dx)) / 1.0
        self.assertEqual(record["dx"], dx)
        # The example's step is below the limit of its grid: used as requested.
        self.assertEqual(record["dt_requested"], 4.0e-6)
        self.assertEqual(record["dt_limit"], dt_limit)
        self.assertEqual(record["dt"], 4.0e-6)
        self.assertEqual(record["dt_source"], "requested")
        nt = int(0.002 / 4.0e-6) + 1
        self.assertEqual(record["nt"], nt)
        self.assertEqual(record["ts_out"], 10)
        self.assertIsNone(record["series_interval"])
        # Threads chosen for the run: the cores available, at most eight, and
        # no more than the work of the analyses keeps busy: this short run's
        # (480 states of 201 points) is too little for a second one.
        self.assertEqual(record["threads"], 1)
        self.assertIsNone(record["threads_requested"])
        self.assertEqual(record["state"], nt)
        # A series has a line at time zero, every ts_out-th state and the last.
        with open(os.path.join(out, "P_mass.txt")) as f:
            self.assertEqual(len(f.readlines()), 1 + nt // 10 + (nt % 10 != 0))

        tables = sorted(name for name in os.listdir(out)
                        if name.endswith(".txt") and not name.startswith("input_"))
        self.assertEqual(len(tables), 64)
        files = [table["file"] for table in record["tables"]]
        self.assertEqual(sorted(files), tables)
        self.assertEqual((files[0], files[-1]), ("P_mass.txt", "QK_ratio.txt"))
        # Each table as its kind says: a series one line per output time
        # against t, a profile one line per grid point against x; the value
        # column is named and described.
        series_lines = 1 + nt // 10 + (nt % 10 != 0)
        for table in record["tables"]:
            self.assertEqual(sorted(table), ["columns", "file", "kind"], table["file"])
            first, value = table["columns"]
            self.assertIn((table["kind"], first["name"]), {("series", "t"), ("profile", "x")},
                          table["file"])
            self.assertTrue(value["name"] and value["what"], table["file"])
            with open(os.path.join(out, table["file"])) as f:
                lines = len(f.readlines())
            self.assertEqual(lines, series_lines if table["kind"] == "series" else 201, table["file"])
        self.assertEqual(record["asterisk_values"], 0)
        self.assertEqual(record["asterisk_tables"], [])
        # The run's own clocks, read before it ended, against those of the
        # process as this test measured them: its elapsed time and the
        # processor time of all its threads, of which the record misses only
        # the loading of the program and its exit (measured: it holds 95 %,
        # 88 % under the sanitizers).
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        self.assertGreater(record["wall_seconds"], 0.0)
        self.assertLessEqual(record["wall_seconds"], elapsed)
        self.assertGreater(record["cpu_seconds"], 0.0)
        self.assertLessEqual(record["cpu_seconds"], cpu + 1e-6)
        self.assertGreaterEqual(record["cpu_seconds"], 0.75 * cpu - 0.005)
        self.assertFalse(os.path.exists(os.path.join(out, "run.json.tmp")))

    def test_a_requested_step_below_the_limit_is_used(self):
        result = run(["--set", "tf=0.0001", "--set", "dt=1e-6", "--out", "out", ONE_REACTION], self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        record = load_record(os.path.join(self.dir, "out"))
        self.assertEqual((record["dt_source"], record["dt"], record["nt"]), ("requested", 1e-6, 101))

    def test_a_stopped_run_says_why_and_how_far_it_got(self):
        # Total P left and total L right with kd = 0.01: stable at the start,
        # unstable once diffusion mixes them.
        strong = ["--set", "kd(1)=0.01", "--set", "channel=1,4,5", "--set", "dt=1", "--set", "l=20",
                  "--set", "midpoint_x=0.3,0.5,0.5,0.5,0.7,0.5", "--set", "sigma=6*0.05",
                  "--set", "tf=0.05", "--set", "ts_out=1", "--out", "out", ONE_REACTION]
        result = run(strong, self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"\Agradbind: the explicit step is unstable at t = [^\n]*\n\Z")
        out = os.path.join(self.dir, "out")
        record = load_record(out)
        self.assertEqual(record["status"], "stopped")
        self.assertEqual(record["message"], result.stderr[len("gradbind: "):-1])
        self.assertEqual(record["exit_status"], 1)
        self.assertRegex(record["end_utc"], ISO_UTC)
        with open(os.path.join(out, "P_mass.txt")) as f:
            self.assertEqual(record["state"], len(f.readlines()))  # one line per state
        self.assertLess(record["state"], record["nt"])

    def test_values_printed_as_asterisks_are_counted(self):
        wide = ["--set", "cq_init=20000,20000", "--set", "dt=2e-6", "--set", "tf=2e-5", "--set", "l=20",
                "--out", "out", ONE_REACTION]
        result = run(wide, self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r"\Agradbind: warning: \d+ values were too wide")
        out = os.path.join(self.dir, "out")
        record = load_record(out)
        self.assertEqual((record["status"], record["message"], record["exit_status"]), ("complete", None, 0))
        counts = {}
        files = [table["file"] for table in record["tables"]]
        for name in files:
            with open(os.path.join(out, name)) as f:
                fields = [field.strip() for line in f for field in line.split(",")]
            counts[name] = sum(1 for field in fields if field and set(field) == {"*"})
        self.assertGreater(record["asterisk_values"], 0)
        self.assertEqual(record["asterisk_values"], sum(counts.values()))
        self.assertEqual(record["asterisk_tables"], [name for name in files if counts[name]])

    def test_an_interrupted_run_says_so(self):
        out = os.path.join(self.dir, "out")
        # Millions of steps, but under 10^9 point-steps: no note on a long run.
        process = subprocess.Popen([EXE, "--set", "tf=15", "--out", "out", ONE_REACTION], cwd=self.dir,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(out, "P_mass.txt")) and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 130)
        self.assertEqual(stdout, b"")
        message = stderr.decode()
        self.assertRegex(message, r"\Agradbind: interrupted by SIGINT at t = [^\n]*\n\Z")
        record = load_record(out)
        self.assertEqual((record["status"], record["exit_status"]), ("interrupted", 130))
        self.assertEqual(record["message"], message[len("gradbind: "):-1])
        self.assertIn("up to n = %d of %d" % (record["state"], record["nt"]), record["message"])
        self.assertRegex(record["end_utc"], ISO_UTC)

    def test_no_record_when_the_checks_fail(self):
        result = run(["--set", "kd(1)=0.01", "--out", "out", ONE_REACTION], self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(os.listdir(self.dir), [])


class WhileRunning(Folder):
    """A long run under a pseudo-terminal: its record read over and over
    while it goes on, and its progress line, until the record has been
    rewritten during the run and the line redrawn; then it is interrupted."""

    def test_record_is_valid_json_at_every_moment_and_progress_shows(self):
        master, slave = os.openpty()
        process = subprocess.Popen([EXE] + ENDLESS_RUN + ["--out", "out", ONE_REACTION], cwd=self.dir,
                                   stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        record_path = os.path.join(self.dir, "out", "run.json")
        terminal = b""
        states = []
        reads = 0
        interrupted = False
        deadline = time.monotonic() + 60
        while True:
            ready, _, _ = select.select([master], [], [], 0.002)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the program has closed its side
                    chunk = b""
                if not chunk:
                    break
                terminal += chunk
            if os.path.exists(record_path):
                with open(record_path, encoding="utf-8") as f:
                    record = json.load(f)  # fails the test if ever incomplete
                reads += 1
                states.append((record["status"], record["state"]))
            # Rewritten while running (a state after the first), and the
            # progress line drawn three times: enough seen.
            rewritten = any(status == "running" and state is not None and state > 1
                            for status, state in states)
            if not interrupted and (rewritten and terminal.count(b"\r") >= 3 or
                                    time.monotonic() > deadline):
                process.send_signal(signal.SIGINT)
                interrupted = True
        output = process.stdout.read()
        process.stdout.close()
        self.assertEqual(process.wait(), 130)
        os.close(master)

        self.assertEqual(output, b"")
        self.assertGreater(reads, 100)
        record = load_record(os.path.join(self.dir, "out"))
        nt = record["nt"]
        self.assertEqual(record["status"], "interrupted")
        self.assertTrue(1 < record["state"] < nt, record["state"])
        running = [state for status, state in states if status == "running"]
        self.assertTrue(any(state is not None and 1 < state < nt for state in running), states[-5:])
        numbers = [state for _, state in states if state is not None]
        self.assertEqual(numbers, sorted(numbers))

        # One line redrawn in place, a few times a second, cleared before
        # the one line of the interruption.
        text = terminal.decode().replace("\r\n", "\n")  # the terminal's line ends
        # A run this long is told at its start, in one line, of the faster integrator.
        note, _, text = text.partition("\n")
        self.assertRegex(note, r"\Agradbind: note: the explicit step takes .* --integrator bdf")
        line, _, message = text.rpartition("\r")
        self.assertRegex(message, r"\Agradbind: interrupted by SIGINT at t = [^\n]*\n\Z")
        self.assertRegex(line, r"\r +\Z")
        self.assertNotIn("\n", line)
        draws = [d.rstrip(" ") for d in line.split("\r") if d.strip(" ")]
        self.assertGreaterEqual(len(draws), 3, text)
        for draw in draws:
            self.assertRegex(draw, PROGRESS)
        percents = [int(PROGRESS.match(d).group(1)) for d in draws]
        self.assertEqual(percents, sorted(percents))
        self.assertEqual({int(PROGRESS.match(d).group(3)) for d in draws}, {nt})
        self.assertLessEqual(len(draws), 5 * record["wall_seconds"] + 2)


class Progress(Folder):
    def terminal_run(self, arguments):
        master, slave = os.openpty()
        process = subprocess.Popen([EXE] + arguments, cwd=self.dir, stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        terminal = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            terminal += chunk
        self.assertEqual(process.wait(), 0)
        self.assertEqual(process.stdout.read(), b"")
        process.stdout.close()
        os.close(master)
        return terminal.decode()

    short = ["--set", "tf=0.001"] + STEP + ["--out", "out", ONE_REACTION]

    def test_absent_without_a_terminal(self):
        result = run(self.short, self.dir)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def test_forced_without_a_terminal(self):
        result = run(["--progress"] + self.short, self.dir)
        self.assertEqual((result.returncode, result.stdout), (0, ""))
        self.assertRegex(result.stderr, r"\A\r" + PROGRESS.pattern + r"[^\n]*\r +\r\Z")

    def test_switched_off_on_a_terminal(self):
        self.assertEqual(self.terminal_run(["--no-progress"] + self.short), "")

    def test_on_a_terminal_by_default(self):
        self.assertRegex(self.terminal_run(self.short), r"\A\r" + PROGRESS.pattern)


class Install(Folder):
    def test_installs_the_program_that_runs_from_the_prefix(self):
        prefix = os.path.join(self.dir, "prefix")
        subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["GRADBIND_BUILD_DIR"],
                        "--prefix", prefix], check=True, capture_output=True)
        installed = os.path.join(prefix, "bin", "gradbind")
        self.assertTrue(os.access(installed, os.X_OK))
        version = subprocess.run([installed, "--version"], capture_output=True, text=True)
        self.assertEqual(version.stdout, run(["--version"], self.dir).stdout)
        # The installed example and documents come with it.
        docs = os.path.join(prefix, "share", "doc", "gradbind")
        self.assertTrue(os.path.isfile(os.path.join(docs, "docs", "results.md")))
        example = os.path.join(docs, "examples", "one_reaction")
        result = subprocess.run([installed, "--set", "tf=0.001", "--out", "case", example],
                                cwd=self.dir, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(load_record(os.path.join(self.dir, "case"))["status"], "complete")


if __name__ == "__main__":
    unittest.main()
