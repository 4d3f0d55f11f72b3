/*
 * Keeps the first stop signal in a flag that is not cleared again, for the run to poll through
 * interruption_signal.
 */
#include "interruption.hpp"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace gradbind {

namespace {

// The one mutable global of the program: written by the handler only.
volatile std::sig_atomic_t pending_signal = 0;

extern "C" void record_stop_signal(int signo)
{
    // _exit may be called from a signal handler, unlike exit; a second SIGINT (2) gives status
    // 130.
    if (pending_signal != 0) ::_exit(128 + signo);
    pending_signal = signo;
}

}  // namespace

void install_interruption_handlers()
{
    struct sigaction action {};
    action.sa_handler = record_stop_signal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted go on after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &action, nullptr);
}

int interruption_signal() { return pending_signal; }

const char* signal_name(int signo)
{
    switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace gradbind
