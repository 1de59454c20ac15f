// The count of environment changes that tells a setting to be read again.
#include "state/settings.h"

#include <cstdlib>

namespace boardsim {
namespace {
std::atomic<uint64_t> generation{0};
} // namespace

uint64_t environment_generation() {
    return generation.load(std::memory_order_acquire);
}

void note_environment_change() {
    generation.fetch_add(1, std::memory_order_acq_rel);
}

double NumberSetting::value() {
    if (read_at_.load(std::memory_order_acquire) != environment_generation()) {
        std::lock_guard guard(lock_);
        // Taken before the variable is read: a change made meanwhile moves
        // the count past it, and the next call reads again.
        const uint64_t now = environment_generation();
        const char *text = getenv(variable_);
        value_.store(text != nullptr ? strtod(text, nullptr) : 0.0, std::memory_order_relaxed);
        read_at_.store(now, std::memory_order_release);
    }
    return value_.load(std::memory_order_relaxed);
}

} // namespace boardsim
