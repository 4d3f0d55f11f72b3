#pragma once
// One invocation of the program around its run: the output folder, the run
// record and the progress line. It follows the run as its observer and
// writes the final record whichever way the run ends.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "folder_lock.hpp"
#include "gradbind.hpp"
#include "output_folder.hpp"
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
    // tables of its `series` still open, cuts them back to the last state
    // they all hold whole, writes the final record when one exists and
    // reports in one line as end_run does. Returns the exit status, or 1 when
    // the record of a complete run could not be written.
    int finish(ZembOutput& series, const RunError* stop);

    void checks_passed(const Model& model, int threads, TableLog& tables) override;
    void state_done(const RunProgress& progress) override;
    Checkpointer* checkpoints() override { return checkpointer_.get(); }

private:
    // Time, tables, asterisks, the accounts of the series and the implicit
    // integrator's counters as of now.
    void update(const TableLog& tables);
    void rewrite(const TableLog& tables);
    std::string record_text() const;
    bool takes_checkpoints() const { return line_.checkpoint_interval > 0.0; }
    // The message of a stop, with what the tables hold after the cut.
    std::string stop_message(TableLog& log, const RunError& stop);
    // Closes run.nc with the sample of the model's energy balance and the
    // status of the run; the failure to, if any.
    std::optional<RunError> close_dataset(ZembOutput& series, const RunError* stop);
    // The record's facts of how the run starts and ends: its ends, the
    // tolerance of its steady state and the earlier run it starts from.
    void describe_set_up(Ends ends, double until_steady, const InitialState& initial);
    // Refuses a run whose output folder is the folder of its initial state.
    void refuse_writing_into(const InitialState& initial) const;

    const CommandLine& line_;
    RunRecord record_;
    ProgressLine progress_;
    const Model* model_ = nullptr;  // the model of the run, once its checks have passed
    const ZembOutput* series_ = nullptr;  // the series of the run, once a state is recorded
    // The run's implicit integrator, null until set-up makes it (and for the
    // explicit step).
    const std::unique_ptr<BdfStepper>* bdf_ = nullptr;
    const SteadyWatch* steady_ = nullptr;     // of the run
    const InitialState* initial_ = nullptr;   // of the run (none unless --initial-state)
    std::unique_ptr<OutputFolder> folder_;       // once the checks have passed
    std::unique_ptr<FolderLock> lock_;           // of folder_, held until the run ends
    std::unique_ptr<RunRecordFile> record_file_;
    std::unique_ptr<Checkpointer> checkpointer_;  // once the checks have passed
    std::unique_ptr<CheckpointImage> resume_;     // of a resumed run
    std::shared_ptr<const NetcdfLibrary> netcdf_;  // with --netcdf, loaded before any file
    std::unique_ptr<RunDataset> dataset_;        // run.nc, with --netcdf
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point rewritten_;
};

}  // namespace gradbind
