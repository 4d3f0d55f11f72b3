#pragma once
// The run record "run.json" of the output folder: what ran (version, commit,
// command line, host, folders), with which parameters and time step, how far
// it got and how it ended. Tools and sweeps read it.
//
// It is created exclusively once the checks have passed, before the first
// table, and from then on replaced by writing a temporary of a name no other
// file has and renaming it over the record, so that it is valid JSON at
// every moment and nothing else in the folder is written through.

#include <string>
#include <vector>

#include <sys/types.h>

#include "bdf_stepper.hpp"
#include "energy_balance.hpp"
#include "equilibrium_check.hpp"
#include "input.hpp"
#include "model.hpp"
#include "output_folder.hpp"
#include "steady_state.hpp"

namespace gradbind {

enum class RunStatus { Running, Complete, Stopped, Interrupted };
// "running", "complete", "stopped", "interrupted".
const char* status_name(RunStatus status);

struct RunRecord {
    std::string version;
    std::string commit;                     // empty when the build does not know it
    std::vector<std::string> command_line;
    std::string host;
    std::string run_dir;                    // absolute
    std::string out_dir;                    // absolute
    std::string start_utc;                  // ISO 8601, e.g. 2026-12-22T04:41:08Z
    std::string end_utc;                    // empty while running
    RunStatus status = RunStatus::Running;
    std::string message;                    // of a stop, without the "gradbind: " prefix
    int exit_status = -1;                   // -1 while running
    std::vector<std::string> overrides;
    int threads = 1;
    int threads_requested = 0;              // of --threads, 0 when not given
    int state = 0;                          // last state whose rows are written
    std::vector<std::string> tables;        // created so far, in order of creation
    std::vector<std::string> missing_tables;  // of a stopped run: not written, or emptied
    long long asterisk_values = 0;
    std::vector<std::string> asterisk_tables;
    bool energy_balance = false;            // the model's balance is evaluated (energydiss)
    ModelBalanceSample balance;             // as of the last state recorded
    // Where its dissipated (and exchanged) energy comes from: the
    // integrator's quadratures, exact to its tolerances ("quadrature"), or
    // the time integrals over the recorded states ("states", every step of
    // the explicit step); with the quadratures also the integrals over the
    // states and the residual they give, what the time sampling alone would
    // make of it.
    bool balance_by_quadrature = false;
    double sampled_dissipated = 0.0;
    double sampled_exchanged = 0.0;
    double sampled_residual = 0.0;
    std::vector<ModelBalanceSample> balance_series;  // a sample of its states
    EquilibriumFaultCount equilibrium_faults;  // failed two-reaction equilibria so far
    double wall_seconds = 0.0;
    double cpu_seconds = 0.0;
    // Each time the run went on from a checkpoint: from which state, when (UTC).
    struct Resume {
        int from_state = 0;
        std::string utc;
    };
    std::vector<Resume> resumes;
    // How the states follow one another: "explicit" or "bdf", and for bdf
    // the tolerances, the step allowance and CVODE's counters so far.
    std::string integrator = "explicit";
    double rtol = 0.0;
    double atol = 0.0;
    double atol_scale[2] = {1.0, 1.0};      // of total P and total L
    int max_steps = 0;
    BdfStatistics bdf;
    // The ends of the domain, and with reservoir ends the fluxes through
    // them at the last state recorded.
    Ends ends = Ends::closed;
    EndExchange end_exchange;
    double end_exchange_t = 0.0;
    // --until-steady: its tolerance (0: not given) and how near the run came.
    SteadyWatch steady;
    // --initial-state: the earlier run, the time of its last state and
    // where its values were read from (run_dir empty: none).
    std::string initial_run_dir;
    double initial_t = 0.0;
    std::string initial_read_from;
};

// "requested" (also the sampling interval of the implicit integrator, which
// is never cut), "limited" (cut to dt_limit), "auto-dt" (the stable step
// named by the check at time zero) or "series-interval" (the implicit
// integrator's sampling interval halved from the series interval).
const char* dt_source(const TimeGrid& time);

// The record as JSON text, with the parameters as read and the time grid as used.
std::string run_record_text(const RunRecord& record, Input& in, const TimeGrid& time);

inline constexpr const char* run_record_name = "run.json";

// The file "run.json" of an output folder, as this run created it.
class RunRecordFile {
public:
    explicit RunRecordFile(const OutputFolder& folder) : folder_(folder) {}

    // Writes the record in one step; it must not exist yet.
    void create(const std::string& text);
    // Takes over the record of the run this one resumes (created when it
    // is missing) and replaces it with `text`.
    void take_over(const std::string& text);
    // Replaces the record in one step, once it is certain that "run.json" is
    // still the regular file this run wrote (not, for instance, a symbolic
    // link put in its place). Every failure throws RunError with
    // StopKind::RecordFailed; no temporary is left behind.
    void replace(const std::string& text);
    bool created() const { return created_; }

private:
    // Writes `text` into a new temporary of the folder, synced to disk;
    // returns its name and sets written_ to its identity.
    std::string write_temporary(const std::string& text);

    const OutputFolder& folder_;
    bool created_ = false;
    dev_t device_ = 0;  // identity of the record as last written
    ino_t inode_ = 0;
    dev_t written_device_ = 0;  // identity of the last temporary
    ino_t written_inode_ = 0;
    unsigned temporaries_ = 0;  // temporaries made so far, for their names
};

// Current UTC time in ISO 8601 with seconds.
std::string utc_now();

}  // namespace gradbind
