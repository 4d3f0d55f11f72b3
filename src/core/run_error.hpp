#pragma once
// A stop of the run: bad or unreadable input, a result file that exists
// already or cannot be written, an array too large to create, an unstable
// time step, a state that is no longer finite, or an interruption by a
// signal. The entry point prints the message as one line on standard error
// and exits with the stop's status (1, or 128 + the signal number for an
// interruption); result files already written stay on disk, complete.

#include <stdexcept>
#include <string>

namespace gradbind {

enum class StopKind {
    Failure,      // the run cannot go on: input, files, memory, a diverging state
    Interrupted,  // SIGINT, SIGTERM or SIGHUP between two steps
    WriteFailed,  // a result table could not be written (a full disk, a file-size limit)
    RecordFailed, // the run record could not be written or is no longer this run's
};

class RunError : public std::runtime_error {
public:
    explicit RunError(const std::string& message, StopKind kind = StopKind::Failure,
                      int exit_status = 1)
        : std::runtime_error(message), kind_(kind), exit_status_(exit_status)
    {
    }
    StopKind kind() const { return kind_; }
    int exit_status() const { return exit_status_; }

private:
    StopKind kind_;
    int exit_status_;
};

}  // namespace gradbind
