#!/usr/bin/env python3
"""CPU time, peak memory and accuracy of the two integrators and of bdf's peers.

    /usr/bin/python3 bench/integrators.py [--gradbind build/gradbind] [--repeat N]
        [--no-cases] [--rtol R] [--atol A] [--peers] [--tolerances] [--convergence]
        [--continuum] [--memory]

Runs the real program (this script builds nothing) in fresh temporary
folders on the shipped examples with only the final profiles on (the
"all analyses" case with every switch on), t = 0.5 and dt = 0.005 (101
states), and prints for each case the CPU time of the explicit step, of
--integrator bdf at its default tolerances (or --rtol R, --atol A), their
ratio, the peak memory of each (GNU time, /usr/bin/time) and the largest
difference of the final Pt and Lt relative to their maximum. An explicit
run that would take minutes is timed to a shorter final time and its CPU
time scaled to t = 0.5 (marked "est."); the difference is then not known
("-"). --repeat N keeps the least CPU time of N runs of each, the two
integrators in turn; the CPU time is that of the program alone, the peak
memory that of one more run under GNU time. --no-cases leaves these cases
out.

--peers: gradbind bdf against SciPy's solve_ivp (Debian's python3-scipy)
with method BDF (banded jac_sparsity) and LSODA (banded internal
Jacobian, lband = uband = 3) on the same semi-discrete equations, for one
reaction, two reactions and kd = 0.01 at l = 1000: for each the least CPU
time over rtol 1e-6, 1e-7 and its default among the runs whose final
profiles are within 1e-6 of a tight reference (gradbind bdf at rtol
1e-12), and the ratio to gradbind. SciPy's time is taken around solve_ivp
alone; gradbind's is the whole program.

--tolerances: the global error of bdf (final Pt and Lt against a run at
rtol 1e-13, the same grid) at rtol 1e-5 .. 1e-12 with the default atol,
for the three cases at l = 1000 and 4000.

--convergence: the grid convergence of bdf runs (rtol 1e-10) at l = 125
.. 1000 against a run at l = 8000 on the same grid points (every grid is a
subset of the finest), and the observed order in dx, for one reaction, two
reactions and kd = 0.01, at t = 0.02, 0.1 and 0.5.

--continuum: both integrators against the continuous equations, taken as
the Richardson extrapolation (4 u_8000 - u_4000) / 3 of bdf runs at
rtol 1e-11 (second order in dx), at t = 0.02, 0.1 and 0.5: the error of the explicit
step (its own stable dt) and of bdf at l = 125 .. 500 (explicit) and
.. 1000 (bdf).

--memory: peak memory of bdf and the explicit step at l = 1e5 and 1e6
(two states, only the final profiles and every switch on), the difference
per grid point, and the integrator's doubles per point that the memory
check counts (from --check).
"""

import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")
COMMON = ["--set", "tf=0.5", "--set", "dt=0.005", "--threads", "1", "--no-progress"]


def only_final_profiles(path):
    """Turns every analysis switch off except finalconc (the first)."""
    lines, first = [], True
    for line in open(path).read().split("\n"):
        if line.strip() and re.fullmatch(r"[0-9 ]+", line.strip()):
            n = len(line.split())
            line = " ".join(["1" if first else "0"] + ["0"] * (n - 1))
            first = False
        lines.append(line)
    open(path, "w").write("\n".join(lines))


def run(gradbind, example, arguments, all_analyses=False, peak=True):
    """One run in a fresh folder: (CPU seconds, peak KiB, folder). With
    peak, under GNU time, which reports the peak memory of the program
    itself (the forked interpreter's pages would count in the rusage of a
    direct child), and the CPU time is the program's and GNU time's own
    (about 1.5 ms more a run); without, the program alone, a direct child,
    and no peak (None)."""
    folder = tempfile.mkdtemp(prefix="gradbind-integrators-")
    for name in os.listdir(os.path.join(EXAMPLES, example)):
        shutil.copy(os.path.join(EXAMPLES, example, name), folder)
    if not all_analyses:
        only_final_profiles(os.path.join(folder, "input_dataTools.txt"))
    command = [gradbind] + arguments + ["--out", "out"]
    if peak:
        command = ["/usr/bin/time", "-f", "%M"] + command
    process = subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    _, status, usage = os.wait4(process.pid, 0)
    error = process.stderr.read()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("integrators.py: %s %s failed: %s" % (example, arguments, error))
    kib = int(error.strip().split("\n")[-1]) if peak else None
    return usage.ru_utime + usage.ru_stime, kib, os.path.join(folder, "out")


def profile(folder, name):
    return [float(line.split(",")[1]) for line in open(os.path.join(folder, name))]


def difference(a, b):
    worst = 0.0
    for name in ("Pt.txt", "Lt.txt"):
        x, y = profile(a, name), profile(b, name)
        largest = max(abs(v) for v in x)
        worst = max(worst, max(abs(p - q) for p, q in zip(x, y)) / largest)
    return worst


def least(gradbind, repeat, example, arguments, all_analyses=False):
    """The run of least CPU time (the program alone) of repeat runs."""
    best = None
    for _ in range(repeat):
        result = run(gradbind, example, arguments, all_analyses, peak=False)
        if best is None or result[0] < best[0]:
            if best is not None:
                shutil.rmtree(os.path.dirname(best[2]))
            best = result
        else:
            shutil.rmtree(os.path.dirname(result[2]))
    return best


def least_interleaved(gradbind, repeat, runs):
    """Each of runs, (example, arguments, all_analyses), repeat times in
    turn (so that all see the same state of a shared machine): for each the
    least CPU time of the program alone, the peak memory of one more run
    under GNU time, and the folder of that run."""
    cpu = [math.inf] * len(runs)
    for _ in range(repeat):
        for k, (example, arguments, analyses) in enumerate(runs):
            result = run(gradbind, example, arguments, analyses, peak=False)
            cpu[k] = min(cpu[k], result[0])
            shutil.rmtree(os.path.dirname(result[2]))
    results = []
    for k, (example, arguments, analyses) in enumerate(runs):
        _, kib, out = run(gradbind, example, arguments, analyses)
        results.append((cpu[k], kib, out))
    return results


CASES = [
    # name, example, extra --set arguments, explicit final time (None: the whole run), all analyses
    ("one reaction, l = 1000", "one_reaction", ["--set", "l=1000"], None, False),
    ("one reaction, l = 4000", "one_reaction", ["--set", "l=4000"], 0.005, False),
    ("two reactions, l = 1000", "two_reactions", ["--set", "l=1000"], 0.01, False),
    ("one reaction, l = 1000, all analyses", "one_reaction", ["--set", "l=1000"], 0.01, True),
    ("kd = 0.01, l = 1000", "one_reaction", ["--set", "l=1000", "--set", "kd=0.01"], 0.0005, False),
]


def integrators(gradbind, repeat, tolerances):
    print("%-38s %12s %10s %8s %10s %10s %10s" % ("case", "explicit s", "bdf s", "ratio",
                                                   "expl. KiB", "bdf KiB", "difference"))
    for name, example, extra, short_tf, analyses in CASES:
        arguments = COMMON + extra + (["--auto-dt"] if "kd=0.01" in extra else [])
        if short_tf is not None:
            arguments = arguments + ["--set", "tf=%g" % short_tf]
        bdf, explicit = least_interleaved(gradbind, repeat, [
            (example, COMMON + extra + ["--integrator", "bdf"] + tolerances, analyses),
            (example, arguments, analyses)])
        if short_tf is None:
            cpu, note, diff = explicit[0], "", "%.1e" % difference(explicit[2], bdf[2])
        else:
            cpu, note, diff = explicit[0] * 0.5 / short_tf, " est.", "-"
        print("%-38s %12s %10.3f %8.0f %10d %10d %10s" % (name, "%.1f%s" % (cpu, note), bdf[0],
                                                        cpu / bdf[0], explicit[1], bdf[1], diff))
        for result in (bdf, explicit):
            shutil.rmtree(os.path.dirname(result[2]))


def peer_rates(record, l):
    """The semi-discrete equations of gradbind's bdf runs in numpy: the
    interior totals interleaved (y[0::2] total P, y[1::2] total L), the
    zero-gradient ends, local binding equilibrium (the stable quadratic root
    for one reaction, the cubic's root in [0, total L] by bracketed Newton
    steps from the last call's roots for two) and the flux-form diffusion and
    binding-driven transport."""
    import numpy as np

    p = record["parameters"]
    dx = record["dx"]
    k1 = p["kd"][0]
    two = p["nrxn"] == 2
    k2 = p["kd"][1] if two else 0.0
    dp, dl = p["dc"][0], p["dc"][1]
    h = 1.0 / (dx * dx)
    guess = {"l": None}

    def full(y):
        tp, tl = np.empty(l + 1), np.empty(l + 1)
        tp[1:l], tl[1:l] = y[0::2], y[1::2]
        for t in (tp, tl):
            t[0] = (4.0 * t[1] - t[2]) / 3.0
            t[l] = (4.0 * t[l - 1] - t[l - 2]) / 3.0
        return tp, tl

    def onesite(tp, tl):
        b = -(tp + tl) - k1
        c = tl * tp
        s = np.sqrt(b * b - 4.0 * c)
        t = -0.5 * (b + np.copysign(s, b))
        pl = np.where((t > 0.0) & (t < tp) & (t < tl), t, c / t)
        free_p, free_l = tp - pl, tl - pl
        return dp * free_p, dl * free_l, 1.0 + free_l / k1, 1.0 + free_p / k1

    def twosite(tp, tl):
        a = k2 + (2.0 * tp - tl)
        b = k2 * k1 + (k2 * tp - k2 * tl)
        c = -(k2 * (tl * k1))
        x = guess["l"] if guess["l"] is not None else 0.5 * tl
        x = np.clip(x, 0.0, tl)
        for _ in range(60):
            f = ((x + a) * x + b) * x + c
            slope = (3.0 * x + 2.0 * a) * x + b
            step = f / np.where(slope != 0.0, slope, 1.0)
            nxt = np.clip(x - step, 0.0, tl)
            done = np.all(np.abs(nxt - x) <= 4.0 * np.finfo(float).eps * np.abs(x))
            x = nxt
            if done:
                break
        guess["l"] = x
        d = k2 * k1 + (x * x + x * k2)
        free_p = tp * (k2 * k1) / d
        return (dp * free_p, dl * x, 1.0 + x / k1 + x * x / (k1 * k2),
                1.0 + free_p / k1 + x * (2.0 * free_p / (k1 * k2)))

    def rates(_, y):
        tp, tl = full(y)
        d_p, d_l, xi_p, xi_l = (twosite if two else onesite)(tp, tl)
        out = np.empty_like(y)
        for row, total, d, xi, dc in ((0, tp, d_p, xi_p, dp), (1, tl, d_l, xi_l, dl)):
            flux = 0.5 * (d[:-1] + d[1:]) * (xi[1:] - xi[:-1])
            lap = total[2:] + (total[:-2] - 2.0 * total[1:-1])
            out[row::2] = dc * h * lap - h * (flux[1:] - flux[:-1])
        return out

    return rates, full


PEER_CASES = [
    # name, example, extra --set arguments
    ("one reaction", "one_reaction", []),
    ("two reactions", "two_reactions", []),
    ("kd = 0.01", "one_reaction", ["--set", "kd=0.01"]),
]
PEER_ACCURACY = 1e-6  # the largest difference of the final Pt, Lt from the reference, relative
PEER_L = 1000


def peers(gradbind, repeat):
    """gradbind bdf against SciPy's BDF (banded jac_sparsity) and LSODA
    (banded internal Jacobian) on the same semi-discrete equations: for each
    the least CPU time over rtol 1e-6, 1e-7 and its default (atol = rtol
    1e-4, the default's own atol) among the runs whose final profiles are
    within 1e-6 of a tight reference (gradbind bdf at rtol 1e-12)."""
    import numpy as np
    from scipy.integrate import solve_ivp
    from scipy.sparse import diags

    grid = ["--set", "l=%d" % PEER_L]
    print("%-16s %22s %26s %26s" % ("case, l = %d" % PEER_L, "gradbind bdf", "scipy BDF (banded)",
                                     "LSODA (banded)"))
    for name, example, extra in PEER_CASES:
        base = COMMON + grid + extra
        reference = run(gradbind, example, base + ["--integrator", "bdf", "--rtol", "1e-12",
                                                    "--atol", "1e-16"])[2]
        initial = run(gradbind, example, base + ["--set", "tf=0"])[2]
        record = json.load(open(os.path.join(initial, "run.json")))
        ref = {t: np.array(profile(reference, t)) for t in ("Pt.txt", "Lt.txt")}

        def error_of(tp, tl):
            return max(np.max(np.abs(v - ref[t])) / np.max(np.abs(ref[t]))
                       for t, v in (("Pt.txt", tp), ("Lt.txt", tl)))

        best = {}
        for rtol in ("1e-6", "1e-7", None):
            arguments = base + ["--integrator", "bdf"]
            if rtol is not None:
                arguments += ["--rtol", rtol, "--atol", "%g" % (float(rtol) * 1e-4)]
            cpu, _, out = least(gradbind, repeat, example, arguments)
            error = error_of(np.array(profile(out, "Pt.txt")), np.array(profile(out, "Lt.txt")))
            shutil.rmtree(os.path.dirname(out))
            if error <= PEER_ACCURACY and cpu < best.get("gradbind", (math.inf,))[0]:
                best["gradbind"] = (cpu, rtol or "default", error)
        tp0 = np.array(profile(initial, "Pt.txt"))
        tl0 = np.array(profile(initial, "Lt.txt"))
        n = 2 * (PEER_L - 1)
        y0 = np.empty(n)
        y0[0::2], y0[1::2] = tp0[1:PEER_L], tl0[1:PEER_L]
        sparsity = diags([np.ones(n - abs(k)) for k in range(-3, 4)], list(range(-3, 4)))
        times = np.linspace(0.0, 0.5, 101)
        for method, options, default in (("BDF", {"jac_sparsity": sparsity}, (1e-3, 1e-6)),
                                         ("LSODA", {"lband": 3, "uband": 3}, (1e-3, 1e-6))):
            for tolerances in ((1e-6, 1e-10), (1e-7, 1e-11), default):
                least_cpu = math.inf
                for _ in range(repeat):
                    rates, full = peer_rates(record, PEER_L)
                    start = time.process_time()
                    solution = solve_ivp(rates, (0.0, 0.5), y0, method=method, t_eval=times,
                                         rtol=tolerances[0], atol=tolerances[1], **options)
                    least_cpu = min(least_cpu, time.process_time() - start)
                if not solution.success:
                    continue
                error = error_of(*full(solution.y[:, -1]))
                if error <= PEER_ACCURACY and least_cpu < best.get(method, (math.inf,))[0]:
                    best[method] = (least_cpu, "%g" % tolerances[0], error)
        own = best.get("gradbind")
        cells = []
        for key in ("gradbind", "BDF", "LSODA"):
            if key not in best:
                cells.append("not within %.0e" % PEER_ACCURACY)
                continue
            cpu, rtol, error = best[key]
            ratio = "" if key == "gradbind" or own is None else " %5.1fx" % (cpu / own[0])
            cells.append("%.3f s (%s, %.0e)%s" % (cpu, rtol, error, ratio))
        print("%-16s %22s %26s %26s" % (name, cells[0], cells[1], cells[2]))
        for folder in (reference, initial):
            shutil.rmtree(os.path.dirname(folder))


def convergence(gradbind):
    tight = ["--integrator", "bdf", "--rtol", "1e-10", "--atol", "1e-14"]
    finest = 8000
    for tf in ("0.02", "0.1", "0.5"):
        times = ["--set", "tf=" + tf]
        for name, example, extra in (("one reaction", "one_reaction", []),
                                     ("two reactions", "two_reactions", []),
                                     ("kd = 0.01", "one_reaction", ["--set", "kd=0.01"])):
            base = COMMON + times + extra + tight
            reference = run(gradbind, example, base + ["--set", "l=%d" % finest])[2]
            fine = {t: profile(reference, t) for t in ("Pt.txt", "Lt.txt")}
            line, previous = "t = %s, %s:" % (tf, name), None
            for l in (125, 250, 500, 1000):
                out = run(gradbind, example, base + ["--set", "l=%d" % l])[2]
                error = subset_difference(fine, out, finest // l)
                shutil.rmtree(os.path.dirname(out))
                order = "" if previous is None else " (order %.2f)" % math.log2(previous / error)
                line += "  l = %d: %.2e%s" % (l, error, order)
                previous = error
            print(line)
            shutil.rmtree(os.path.dirname(reference))


def subset_difference(fine, folder, stride):
    """Largest difference of the final Pt, Lt of `folder` from the profiles
    `fine` at every stride-th point, relative to their maximum."""
    error = 0.0
    for table, values in fine.items():
        coarse = profile(folder, table)
        largest = max(abs(v) for v in values)
        error = max(error, max(abs(c - values[j * stride]) for j, c in enumerate(coarse)) / largest)
    return error


def tolerances(gradbind):
    print("%-30s %s" % ("case", "  ".join("rtol %-7s" % r for r in TOLERANCES)))
    for l in (1000, 4000):
        for name, example, extra in PEER_CASES:
            base = COMMON + ["--set", "l=%d" % l] + extra + ["--integrator", "bdf"]
            reference = run(gradbind, example, base + ["--rtol", "1e-13"])[2]
            cells = []
            for rtol in TOLERANCES:
                out = run(gradbind, example, base + ["--rtol", rtol])[2]
                cells.append("%-12.1e" % difference(reference, out))
                shutil.rmtree(os.path.dirname(out))
            print("%-30s %s" % ("%s, l = %d" % (name, l), " ".join(cells)))
            shutil.rmtree(os.path.dirname(reference))


TOLERANCES = ("1e-5", "1e-6", "1e-7", "1e-8", "1e-9", "1e-10", "1e-11", "1e-12")


def continuum(gradbind):
    tight = ["--integrator", "bdf", "--rtol", "1e-11", "--atol", "1e-15"]
    for tf in ("0.02", "0.1", "0.5"):
        for name, example, extra, explicit_l in (("one reaction", "one_reaction", [], (125, 250, 500)),
                                                 ("two reactions", "two_reactions", [], (125, 250, 500)),
                                                 ("kd = 0.01", "one_reaction", ["--set", "kd=0.01"],
                                                  (125, 250))):
            base = COMMON + extra + ["--set", "tf=" + tf]
            coarse = run(gradbind, example, base + tight + ["--set", "l=4000"])[2]
            fine = run(gradbind, example, base + tight + ["--set", "l=8000"])[2]
            limit = {}
            for table in ("Pt.txt", "Lt.txt"):
                u4, u8 = profile(coarse, table), profile(fine, table)
                limit[table] = [(4.0 * u8[2 * j] - u4[j]) / 3.0 for j in range(len(u4))]
            for folder in (coarse, fine):
                shutil.rmtree(os.path.dirname(folder))
            line = "t = %s, %s:" % (tf, name)
            for l in (125, 250, 500, 1000):
                out = run(gradbind, example, base + ["--integrator", "bdf", "--set", "l=%d" % l])[2]
                bdf_error = subset_difference(limit, out, 4000 // l)
                shutil.rmtree(os.path.dirname(out))
                cell = "  l = %d: bdf %.2e" % (l, bdf_error)
                if l in explicit_l:
                    out = run(gradbind, example, base + ["--auto-dt", "--set", "l=%d" % l])[2]
                    explicit_error = subset_difference(limit, out, 4000 // l)
                    shutil.rmtree(os.path.dirname(out))
                    cell += ", explicit %.2e (%.1fx closer)" % (explicit_error, bdf_error / explicit_error)
                line += cell
            print(line)


def memory(gradbind):
    print("%-34s %12s %12s %14s %16s" % ("case", "bdf KiB", "explicit KiB", "bytes/point",
                                          "counted doubles"))
    for l in (100000, 1000000):
        for analyses in (False, True):
            dx = 1.0 / l
            short = "%.3g" % (dx * dx / 6.0)
            bdf = run(gradbind, "one_reaction", ["--set", "l=%d" % l, "--set", "tf=1e-4", "--set",
                                                  "dt=1e-5", "--integrator", "bdf", "--threads", "1",
                                                  "--no-progress"], analyses)
            explicit = run(gradbind, "one_reaction", ["--set", "l=%d" % l, "--set", "tf=" + short,
                                                       "--set", "dt=" + short, "--threads", "1",
                                                       "--no-progress"], analyses)
            check = subprocess.run([gradbind, "--check", "--integrator", "bdf", "--set", "l=%d" % l,
                                    os.path.join(EXAMPLES, "one_reaction")], capture_output=True,
                                   text=True).stdout
            counted = re.search(r"\(([0-9.]+) doubles per grid point\)", check)
            print("%-34s %12d %12d %14.0f %16s" % (
                "l = %d, %s" % (l, "every switch on" if analyses else "final profiles"), bdf[1],
                explicit[1], (bdf[1] - explicit[1]) * 1024.0 / (l + 1),
                counted.group(1) if counted else "-"))
            for result in (bdf, explicit):
                shutil.rmtree(os.path.dirname(result[2]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--gradbind", default=os.path.join(ROOT, "build", "gradbind"))
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--no-cases", action="store_true", help="leave out the explicit cases")
    parser.add_argument("--rtol", help="bdf's rtol in the cases (default: the program's)")
    parser.add_argument("--atol", help="bdf's atol in the cases (default: the program's)")
    for mode in ("peers", "tolerances", "convergence", "continuum", "memory"):
        parser.add_argument("--" + mode, action="store_true")
    options = parser.parse_args()
    # The runs start in their own folders.
    options.gradbind = os.path.abspath(options.gradbind)
    if not options.no_cases:
        tolerances_given = []
        for name in ("rtol", "atol"):
            if getattr(options, name) is not None:
                tolerances_given += ["--" + name, getattr(options, name)]
        integrators(options.gradbind, options.repeat, tolerances_given)
    if options.peers:
        peers(options.gradbind, options.repeat)
    if options.tolerances:
        tolerances(options.gradbind)
    if options.convergence:
        convergence(options.gradbind)
    if options.continuum:
        continuum(options.gradbind)
    if options.memory:
        memory(options.gradbind)


if __name__ == "__main__":
    main()
