// The stop signals: the one flag the long-running loops share with the
// signal handler, and in the receive modes the second stop and the wake-up
// of a wait.
#include "bridge_settings.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

volatile sig_atomic_t keep_running = 1;
volatile sig_atomic_t second_stop_signal = 0;

namespace {

// SIGTERM is how service managers stop a program and SIGHUP what a dropped
// terminal session sends: both mean what Ctrl-C means.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The receive modes' wake-up: written by the handler, read by the waits.
int wake_pipe[2] = {-1, -1};

void take_default_actions() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int stop : STOP_SIGNALS)
        sigaction(stop, &fallback, nullptr);
}

void stop_on_signal(int) {
    keep_running = 0;
    // One orderly stop: the next stop signal, whichever, ends the process by
    // its default action.
    take_default_actions();
}

// The first signal asks for an orderly stop, the second for an end at once
// with the summaries; only a third ends the process by its default action,
// for an end that cannot finish (a console that takes nothing).
void stop_receiving(int signal) {
    const int saved_errno = errno;
    if (keep_running == 0) {
        second_stop_signal = signal;
        take_default_actions();
    }
    keep_running = 0;
    // A wait that began just before the signal still ends: the byte is there.
    if (wake_pipe[1] >= 0) {
        const char byte = 0;
        if (write(wake_pipe[1], &byte, 1) < 0) {
            // Full: the waits have a byte to wake on already.
        }
    }
    errno = saved_errno;
}

void install(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int stop : STOP_SIGNALS)
        sigaddset(&action.sa_mask, stop);
    action.sa_flags = SA_RESTART;
    for (const int stop : STOP_SIGNALS)
        sigaction(stop, &action, nullptr);
}

} // namespace

// The offload, the file feed and the socket set-up's waits: the first signal
// clears the flag, a second ends the process whatever it waits for.
// SA_RESTART keeps the restart semantics the plain signal() call gives.
void install_stop_handler() {
    install(stop_on_signal);
}

// Without the pipe (no descriptor left) a signal still ends a wait in poll
// (never restarted); only one that comes just before the wait begins is
// then missed until the wait's own deadline.
void install_receive_stop_handler() {
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    install(stop_receiving);
}

int stop_wake_descriptor() {
    return wake_pipe[0];
}

void end_by_second_stop_signal() {
    const int signal = second_stop_signal;
    if (signal == 0)
        return;
    fflush(nullptr);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

void ignore_broken_pipes() {
    signal(SIGPIPE, SIG_IGN);
}
