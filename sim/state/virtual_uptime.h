// A virtual system uptime, so that code timed by uptime seconds can be tested
// without sleeping. BOARDSIM_UPTIME is "step:S" (every query advances S
// seconds) or "scale:X" (real time runs X times faster); unset, the uptime is
// the system's own. The uptime is read either way the C library offers it:
// sysinfo, or the boot-time clock (CLOCK_BOOTTIME), which then reads whole
// virtual seconds. The fault point "sysinfo" fails either query.
#pragma once

#include <ctime>

struct sysinfo;

namespace boardsim {

inline constexpr const char *UPTIME_VARIABLE = "BOARDSIM_UPTIME";
inline constexpr long VIRTUAL_UPTIME_START = 1000;

// Fills `info` from the system and replaces its uptime when a virtual uptime
// is asked for. Returns what sysinfo returns.
int simulated_sysinfo(struct sysinfo *info);

// The boot-time clock as seconds and nanoseconds: the system's, or the
// virtual uptime when one is asked for. 0, or -1 with errno set.
int simulated_boot_time(long long &seconds, long &nanoseconds);

} // namespace boardsim
