#pragma once
// How a run is carried out, as the command line asks; none of it changes the
// model or its results.

namespace gradbind {

struct RunOptions {
    int threads = 0;            // 0 = choose (cores available, at most what helps); 1 = no extra thread
    bool auto_dt = false;       // --auto-dt
    bool progress = false;      // resolved from --progress/--no-progress/isatty(stderr)
};

}  // namespace gradbind
