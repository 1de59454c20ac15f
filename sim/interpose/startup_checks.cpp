// What the simulator refuses before the program's main runs: settings that
// would make it answer other than the board would, or write where others can
// tamper with its state.
#include "interpose/real_libc.h"
#include "state/faults.h"
#include "state/state_dir.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace boardsim;

namespace {

void say_on_stderr(const std::string &line) {
    (void)!real::write(2, line.data(), line.size());
}

// A fault list the models cannot honour would let the program run as if it
// had none: refuse it before main.
__attribute__((constructor)) void refuse_bad_faults() {
    const char *faults = getenv(FAULTS_VARIABLE);
    std::string complaint;
    if (faults != nullptr && !check_faults(faults, complaint)) {
        say_on_stderr(std::string("boardsim: ") + FAULTS_VARIABLE + ": " + complaint + "\n");
        _exit(2);
    }
}

// The same for a state directory set by hand that others could tamper with.
__attribute__((constructor)) void refuse_unsafe_state_dir() {
    const char *dir = getenv(STATE_DIR_VARIABLE);
    if (dir == nullptr || *dir == '\0')
        return;
    const std::string complaint = refuse_state_dir(dir);
    if (!complaint.empty()) {
        say_on_stderr("boardsim: " + complaint + "\n");
        _exit(2);
    }
}

} // namespace
