#pragma once
// How a run is carried out, as the command line asks; none of it changes the
// model or its results (--until-steady only where the run ends).

namespace gradbind {

// How the states follow one another: the explicit step, or the implicit
// integrator between states dt apart.
enum class Integrator { Explicit, Bdf };

struct RunOptions {
    int threads = 0;            // 0 = choose (cores available, at most what helps); 1 = no extra thread
    // Exactly `threads` threads, however little the work of a state (the
    // environment's GRADBIND_EXACT_THREADS=1: tests of the threads on small runs).
    bool exact_threads = false;
    bool auto_dt = false;       // --auto-dt
    bool progress = false;      // resolved from --progress/--no-progress/isatty(stderr)
    Integrator integrator = Integrator::Explicit;  // --integrator
    double rtol = 1e-9;         // --rtol, bdf only
    double atol = 1e-13;        // --atol, bdf only
    int max_steps = 100000;     // --max-steps, bdf only: internal steps between two states
    double series_interval = 0.0;  // --series-interval T: rows at the multiples of T; 0: every ts_out-th state
    double until_steady = 0.0;  // --until-steady: the tolerance of the steady state, 0 = none
};

}  // namespace gradbind
