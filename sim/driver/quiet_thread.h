// Threads of the simulator that take no signal meant for the program.
#pragma once

#include <csignal>
#include <pthread.h>
#include <thread>
#include <utility>

namespace boardsim {

// A thread of the simulated driver. It starts with every signal blocked: the
// program's signals (SIGINT for its loops) must reach the program's thread.
template <typename Function> std::thread start_quiet_thread(Function &&function) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread thread(std::forward<Function>(function));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

} // namespace boardsim
