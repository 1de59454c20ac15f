// The simulator's settings are environment variables (BOARDSIM_...). A program
// may change its environment while it runs, as tests do, and each setting
// must follow; but looking a variable up scans the whole environment, too
// slow for every device call. So a setting is read again only after the
// environment changed: the entry points count each change made through the C
// library (setenv, unsetenv, putenv, clearenv).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace boardsim {

// How many changes the environment has seen; a setting read at one count
// holds until the count moves.
uint64_t environment_generation();
// Counts a change, once the C library has made it.
void note_environment_change();

// A generation no reading was made at.
inline constexpr uint64_t NEVER_READ = UINT64_MAX;

// A number set by an environment variable (0 while unset), read on first use
// and again only after the environment changed.
class NumberSetting {
  public:
    explicit NumberSetting(const char *variable) : variable_(variable) {}
    double value();

  private:
    const char *variable_;
    std::mutex lock_; // one reading at a time, so that the last one holds
    std::atomic<uint64_t> read_at_{NEVER_READ};
    std::atomic<double> value_{0.0};
};

} // namespace boardsim
