#pragma once
// The command line: gradbind [OPTIONS] [RUN_DIR].

#include <stdexcept>
#include <string>
#include <vector>

#include "ends.hpp"
#include "run_options.hpp"

namespace gradbind {

struct CommandLine {
    bool help = false;
    bool version = false;
    bool check = false;                  // --check: the checks of a run, nothing written
    std::string run_dir;                 // empty: the working directory
    std::string out_dir;                 // empty: RUN_DIR
    std::vector<std::string> overrides;  // the NAME=VALUE of every --set, in order
    bool auto_dt = false;
    enum class Progress { Terminal, On, Off } progress = Progress::Terminal;
    int threads = 0;                     // 0: not given
    std::string resume_dir;              // --resume DIR: the output folder of the run to continue
    double checkpoint_interval = 600.0;  // seconds between checkpoints; 0: none
    bool netcdf = false;                 // --netcdf (or a snapshot interval)
    double snapshot_interval = 0.0;      // 0: no snapshots
    double series_interval = 0.0;        // --series-interval; 0: the series every ts_out-th state
    RunOptions integration;              // integrator, rtol, atol, max_steps (the rest unused)
    bool integration_given = false;      // any of --integrator, --rtol, --atol, --max-steps
    Ends ends = Ends::closed;            // --ends
    bool ends_given = false;
    double until_steady = 0.0;           // --until-steady TOL; 0: run to tf
    std::string initial_state;           // --initial-state DIR: the run whose last state starts this one
};

// An unknown option, a missing or bad value, a second RUN_DIR.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The full help, for --help.
std::string usage_text();
// The synopsis and where to find the help, after a usage error.
std::string usage_hint();

}  // namespace gradbind
