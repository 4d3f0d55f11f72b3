#pragma once
// One invocation of the program around its run: the output folder, the run
// record and the progress line. It follows the run as its observer and
// writes the final record whichever way the run ends.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "gradbind.hpp"
#include "progress_line.hpp"
#include "run_netcdf.hpp"
#include "run_record.hpp"

namespace gradbind {

class RunSession : public RunObserver {
public:
    RunSession(const CommandLine& line, const std::vector<std::string>& arguments);

    // Runs the case; returns normally only when it is complete.
    void run(Run& run);

    // The one end of every run, complete (`stop` null) or stopped: closes the
    // tables still open and reports as end_run does, then writes the final
    // record when one exists. Returns the exit status, or 1 when the record
    // of a complete run could not be written.
    int finish(Run& run, const RunError* stop);

    void checks_passed(Run& run) override;
    void state_done(Run& run, int n) override;

private:
    // Time, tables and asterisks as of now.
    void update(Run& run);
    void rewrite(Run& run);

    const CommandLine& line_;
    RunRecord record_;
    ProgressLine progress_;
    bool record_created_ = false;
    std::unique_ptr<RunDataset> dataset_;  // run.nc, with --netcdf
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point rewritten_;
};

}  // namespace gradbind
