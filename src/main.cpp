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
// 2 usage error.

#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "overrides.hpp"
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

    // A file-size limit must end the run with a message, not a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    RunSession session(line, arguments);
    std::unique_ptr<Run> run;
    try {
        run = std::make_unique<Run>();
        session.run(*run);
    } catch (const OverrideError& error) {
        session.finish(run.get(), RunStatus::Stopped, error.what(), 2);
        std::fprintf(stderr, "gradbind: %s\n", error.what());
        return 2;
    } catch (const RunError& error) {
        const int status = session.finish(run.get(), RunStatus::Stopped, error.what(), 1);
        std::fprintf(stderr, "gradbind: %s\n", error.what());
        return status;
    } catch (const std::bad_alloc&) {
        const int status = session.finish(run.get(), RunStatus::Stopped, "out of memory", 1);
        std::fprintf(stderr, "gradbind: out of memory\n");
        return status;
    }
    return session.finish(run.get(), RunStatus::Complete, "", 0);
}
