#pragma once
// Interruption of a run by SIGINT, SIGTERM or SIGHUP. The handler only
// records the signal; the driver looks at the record once per step and stops
// between two steps, so every table holds whole lines. A second signal while
// the run is stopping ends the process at once, with status 128 + its number.

namespace gradbind {

void install_interruption_handlers();

// The signal that asked the run to stop, 0 when none has.
int interruption_signal();

// "SIGINT", "SIGTERM", "SIGHUP" (or "signal n").
const char* signal_name(int signo);

}  // namespace gradbind
