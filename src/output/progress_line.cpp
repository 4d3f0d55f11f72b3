/*
 * Draws the progress of a run as one line that begins with a carriage return and has no line feed,
 * so each drawing overwrites the last. The start call sets the clock and totals and draws at once,
 * and must precede state_done, which redraws only after the interval has passed. Drawing and
 * clearing share the length of the text on screen, which tells them how much to blank.
 */
#include "progress_line.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace gradbind {

namespace {

// The line is redrawn at most this often.
constexpr std::chrono::milliseconds redraw_interval(250);

// 4.2 s, 59 s, 12 min 05 s, 3 h 07 min.
std::string duration_text(double seconds)
{
    char text[32];
    // Each limit lies where rounding would reach the next unit: 9.97 prints as "10 s" instead of
    // "10.0 s", and 3570 s is 59.5 minutes, which rounds to "1 h 00 min".
    if (seconds < 9.95) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else if (seconds < 59.5) {
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    } else if (seconds < 3570.0) {
        const long s = std::lround(seconds);
        std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
    } else {
        const long m = std::lround(seconds / 60.0);
        std::snprintf(text, sizeof text, "%ld h %02ld min", m / 60, m % 60);
    }
    return text;
}

void write_stderr(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (written <= 0) return;  // progress is not worth failing a run for
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

void ProgressLine::start(int nt, double dt)
{
    if (!enabled_) return;
    nt_ = nt;
    dt_ = dt;
    started_ = Clock::now();
    show(1, 0.0, started_);
}

void ProgressLine::state_done(int n, double t)
{
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // A state completed too soon after the last drawing is skipped, not queued, and this can
    // include the final one.
    if (now - shown_ < redraw_interval) return;
    show(n, t, now);
}

void ProgressLine::show(int n, double t, Clock::time_point now)
{
    shown_ = now;
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    // State 1 is the starting point, so nt states span nt - 1 steps. State 26 of 101 is 25 %; with
    // 10 s elapsed, 10 * 0.75 / 0.25 leaves 30 s. At state 1 the share can be zero, hence the
    // "--".
    const double done = nt_ > 1 ? static_cast<double>(n - 1) / static_cast<double>(nt_ - 1) : 1.0;
    std::string left = "--";
    if (n > 1) left = duration_text(elapsed * (1.0 - done) / done);
    char text[192];
    const int length = std::snprintf(
        text, sizeof text, "gradbind: %3.0f%%  state %d of nt = %d  t = %.6g  dt = %.4g  elapsed %s  left %s",
        100.0 * done, n, nt_, t, dt_, duration_text(elapsed).c_str(), left.c_str());
    std::string line = "\r";
    line.append(text, static_cast<std::size_t>(length));
    // Blank out what a longer previous line left behind.
    const std::size_t now_length = static_cast<std::size_t>(length);
    if (shown_length_ > now_length) line.append(shown_length_ - now_length, ' ');
    shown_length_ = now_length;
    write_stderr(line);
}

void ProgressLine::clear()
{
    if (!enabled_ || shown_length_ == 0) return;
    // One carriage return goes to the start of the line and the other brings the cursor back after
    // the spaces.
    std::string blank(shown_length_ + 2, ' ');
    blank.front() = blank.back() = '\r';
    write_stderr(blank);
    shown_length_ = 0;
}

}  // namespace gradbind
