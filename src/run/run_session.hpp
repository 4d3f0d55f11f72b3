#pragma once
// One invocation of the program around its run: the output folder, the run
// record and the progress line. It follows the run as its observer and
// writes the final record whichever way the run ends.

#include <chrono>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "gradbind.hpp"
#include "progress_line.hpp"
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

    void checks_passed(const Model& model, int threads) override;
    void state_done(const RunProgress& progress) override;

private:
    // Time, tables and asterisks as of now.
    void update(const TableLog& tables);
    void rewrite(const TableLog& tables);
    std::string record_text() const;

    const CommandLine& line_;
    RunRecord record_;
    ProgressLine progress_;
    const Model* model_ = nullptr;  // the model of the run, once its checks have passed
    bool record_created_ = false;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point rewritten_;
};

}  // namespace gradbind
