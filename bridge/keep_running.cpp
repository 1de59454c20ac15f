// SIGINT: the one flag the long-running loops share with the signal handler.
#include "bridge_settings.h"

volatile sig_atomic_t keep_running = 1;

namespace {
void stop_on_sigint(int) {
    keep_running = 0;
}
} // namespace

// A receive that waits when the first SIGINT comes keeps waiting for the next
// datagram; the handler is one-shot, so a second SIGINT ends the process by
// the default action even when no traffic ever arrives. SA_RESTART keeps the
// restart semantics the plain signal() call gives.
void install_sigint_handler() {
    struct sigaction action {};
    action.sa_handler = stop_on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}
