#pragma once
// How a run is carried out, as the command line chose it; the parameter
// files say what is computed.

namespace gradbind {

struct RunOptions {
    int threads = 0;            // 0 = choose (cores available, at most what helps); 1 = no extra thread
    bool auto_dt = false;       // --auto-dt
    bool progress = false;      // resolved from --progress/--no-progress/isatty(stderr)
};

}  // namespace gradbind
