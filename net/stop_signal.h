// How the socket set-up learns that the program is asked to stop: the
// program's own stop flag and handler, lent for a wait that may be long (a
// join that waits for the network).
#pragma once

#include <csignal>

struct StopSignal {
    // Puts the program's stop handler in place before the first long wait.
    void (*install_handler)() = nullptr;
    // Cleared by that handler.
    const volatile sig_atomic_t *running = nullptr;

    bool stopped() const { return running != nullptr && *running == 0; }
};
