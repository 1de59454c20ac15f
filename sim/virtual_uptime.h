// A virtual system uptime, so that code timed by uptime seconds can be tested
// without sleeping. BOARDSIM_UPTIME is "step:S" (every query advances S
// seconds) or "scale:X" (real time runs X times faster); unset, sysinfo is the
// system's own.
#pragma once

struct sysinfo;

namespace boardsim {

inline constexpr const char *UPTIME_VARIABLE = "BOARDSIM_UPTIME";
inline constexpr long VIRTUAL_UPTIME_START = 1000;

// Fills `info` from the system and replaces its uptime when a virtual uptime
// is asked for. Returns what sysinfo returns.
int simulated_sysinfo(struct sysinfo *info);

} // namespace boardsim
