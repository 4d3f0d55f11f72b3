#pragma once
// The run record "run.json" of the output folder: what ran (version, commit,
// command line, host, folders), with which parameters and time step, how far
// it got and how it ended. Tools and sweeps read it.
//
// It is created exclusively once the checks have passed, before the first
// table, and from then on replaced by writing "run.json.tmp" and renaming it,
// so that it is valid JSON at every moment.

#include <string>
#include <vector>

#include "input.hpp"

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
    int state = 0;                          // last state whose rows are written
    std::vector<std::string> tables;        // created so far, in order of creation
    long long asterisk_values = 0;
    std::vector<std::string> asterisk_tables;
    double wall_seconds = 0.0;
    double cpu_seconds = 0.0;
};

// "requested", "limited" (cut to dt_limit) or "auto-dt" (the stable step
// named by the check at time zero).
const char* dt_source(const Input& in);

// The record as JSON text, with the parameters as used.
std::string run_record_text(const RunRecord& record, Input& in);

// Writes "run.json" into the working directory, in one step; it must not
// exist yet.
void create_run_record(const std::string& text);
// Replaces "run.json" in one step.
void replace_run_record(const std::string& text);

// Current UTC time in ISO 8601 with seconds.
std::string utc_now();

}  // namespace gradbind
