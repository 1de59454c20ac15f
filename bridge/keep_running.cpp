// The stop signals: the one flag the long-running loops share with the
// signal handler.
#include "bridge_settings.h"

volatile sig_atomic_t keep_running = 1;

namespace {

// SIGTERM is how service managers stop a program and SIGHUP what a dropped
// terminal session sends: both mean what Ctrl-C means.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void stop_on_signal(int) {
    keep_running = 0;
    // One orderly stop: the next stop signal, whichever, ends the process by
    // its default action.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int stop : STOP_SIGNALS)
        sigaction(stop, &fallback, nullptr);
}

} // namespace

// A receive that waits when the first signal comes keeps waiting for the next
// datagram; a second signal ends the process even when no traffic ever
// arrives. SA_RESTART keeps the restart semantics the plain signal() call
// gives.
void install_stop_handler() {
    struct sigaction action {};
    action.sa_handler = stop_on_signal;
    sigemptyset(&action.sa_mask);
    for (const int stop : STOP_SIGNALS)
        sigaddset(&action.sa_mask, stop);
    action.sa_flags = SA_RESTART;
    for (const int stop : STOP_SIGNALS)
        sigaction(stop, &action, nullptr);
}

void ignore_broken_pipes() {
    signal(SIGPIPE, SIG_IGN);
}
