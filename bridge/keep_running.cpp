#include "bridge.h"

volatile sig_atomic_t keep_running = 1;

namespace {
void stop_on_sigint(int) {
    keep_running = 0;
}
} // namespace

void install_sigint_handler() {
    signal(SIGINT, stop_on_sigint);
}
