// gradbind: binding-driven transport of total P and total L in one dimension.
//
//   gradbind [OPTIONS] [RUN_DIR]
//
// Reads the four parameter files of RUN_DIR (the working directory when none
// is given) and writes the tables and the run record run.json there or into
// the folder of --out; standard output is used only by --help and --version.
// Each time step moves the totals by explicit diffusion and binding-driven
// transport, sets zero-gradient end values and restores local binding
// equilibrium at every grid point. A run that stops prints one line on
// standard error. Exit status: 0 complete, 1 input error or stopped run,
// 2 usage error, 128 + the signal number when SIGINT, SIGTERM or SIGHUP
// interrupted it.

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bdf_stepper.hpp"
#include "command_line.hpp"
#include "interruption.hpp"
#include "overrides.hpp"
#include "run_netcdf.hpp"
#include "run_session.hpp"
#include "version.hpp"

int main(int argc, char** argv)
{
    using namespace gradbind;
    const std::vector<std::string> arguments(argv, argv + argc);
    CommandLine line;
    try {
        line = parse_command_line(arguments);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "gradbind: %s\n%s", error.what(), usage_hint().c_str());
        return 2;
    }
    if (line.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (line.version) {
        const std::string commit = program_commit();
        std::printf("gradbind %s%s\n", program_version().c_str(),
                    commit.empty() ? "" : (" (commit " + commit + ")").c_str());
        return 0;
    }
    if (line.netcdf && !netcdf_available()) {
        std::fprintf(stderr, "gradbind: %s: this gradbind is built without netCDF-C"
                             " (Debian: libnetcdf-dev); install it and build again\n",
                     line.snapshot_interval > 0.0 ? "--snapshot-interval" : "--netcdf");
        return 2;
    }
    if (line.integration.integrator == Integrator::Bdf && !bdf_available()) {
        std::fputs("gradbind: --integrator bdf: this gradbind was built without SUNDIALS CVODE"
                   " (Debian: libsundials-dev)\n", stderr);
        return 2;
    }

    // A file-size limit or a closed pipe on standard error must end the run
    // as a failed write, not kill it.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    install_interruption_handlers();
    auto run = std::make_unique<Run>();
    RunSession session(line, arguments);
    std::optional<RunError> stop;
    try {
        session.run(*run);
    } catch (const OverrideError& error) {
        std::fprintf(stderr, "gradbind: %s\n", error.what());
        return 2;
    } catch (const RunError& error) {
        stop = error;
    } catch (const std::bad_alloc&) {
        stop.emplace("out of memory");
    } catch (const std::system_error& error) {
        // The one system call of the run outside RunError: starting a thread.
        stop.emplace(std::string("cannot start the threads of the run: ") + error.what() +
                     "; run with --threads 1, or with fewer threads");
    } catch (const std::exception& error) {
        stop.emplace(std::string("internal error: ") + error.what());
    }
    return session.finish(run->zo, stop ? &*stop : nullptr);
}
