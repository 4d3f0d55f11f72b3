// gradbind: binding-driven transport of total P and total L in one dimension.
//
// Run in a folder holding the four parameter files; takes no arguments and
// writes nothing to standard output. Each time step moves the totals by
// explicit diffusion and binding-driven transport, sets zero-gradient end
// values and restores local binding equilibrium at every grid point; the
// analyses write their tables into the same folder. A run that stops prints
// one line on standard error and exits with status 1, or with 128 + the
// signal number when SIGINT, SIGTERM or SIGHUP interrupted it.

#include <csignal>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "gradbind.hpp"
#include "interruption.hpp"

int main()
{
    // A file-size limit or a closed pipe on standard error must end the run
    // as a failed write, not kill it.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    gradbind::install_interruption_handlers();
    auto run = std::make_unique<gradbind::Run>();
    std::optional<gradbind::RunError> stop;
    try {
        gradbind::run_gradbind(*run);
    } catch (const gradbind::RunError& error) {
        stop = error;
    } catch (const std::bad_alloc&) {
        stop.emplace("out of memory");
    } catch (const std::exception& error) {
        stop.emplace(std::string("internal error: ") + error.what());
    }
    return gradbind::end_run(*run, stop ? &*stop : nullptr);
}
