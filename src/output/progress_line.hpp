#pragma once
// The progress of a run on standard error: one line, rewritten in place at
// most a few times a second, with the share of states done, the state of nt,
// its time, the time step, the elapsed time and an estimate of the time left. It is cleared at
// the end so that the terminal shows only what the run reports.

#include <chrono>
#include <cstddef>

namespace gradbind {

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // `enabled` false makes every call do nothing.
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() { clear(); }
    bool enabled() const { return enabled_; }

    // The time loop of steps dt starts now with state 1 of nt.
    void start(int nt, double dt);
    // State n, at time t, is complete.
    void state_done(int n, double t);
    // Removes the line; the next output starts on a clean line.
    void clear();

private:
    void show(int n, double t, Clock::time_point now);

    bool enabled_;
    int nt_ = 1;
    double dt_ = 0.0;
    Clock::time_point started_{};
    Clock::time_point shown_{};
    std::size_t shown_length_ = 0;
};

}  // namespace gradbind
