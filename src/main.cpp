// gradbind: binding-driven transport of total P and total L in one dimension.
//
// Run in a folder holding the four parameter files; takes no arguments and
// writes nothing to standard output. Each time step moves the totals by
// explicit diffusion and binding-driven transport, sets zero-gradient end
// values and restores local binding equilibrium at every grid point; the
// analyses write their tables into the same folder. A run that stops on an
// error prints one line on standard error and exits with status 1.

#include <csignal>
#include <cstdio>
#include <memory>
#include <new>

#include "gradbind.hpp"

int main()
{
    // A file-size limit must end the run with a message, not a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        auto run = std::make_unique<gradbind::Run>();
        gradbind::run_gradbind(*run);
    } catch (const gradbind::RunError& error) {
        std::fprintf(stderr, "gradbind: %s\n", error.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "gradbind: out of memory\n");
        return 1;
    }
    return 0;
}
