// The simulated boot clock and uptime (a run can start at any uptime).
#include "state/virtual_uptime.h"

#include "clock.h"
#include "interpose/real_libc.h"
#include "state/faults.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/sysinfo.h>
#include <time.h>

namespace boardsim {
namespace {

std::atomic<long> queries{0};

double monotonic_seconds() {
    return static_cast<double>(monotonic_ns()) / 1e9;
}

// The virtual uptime for this query, when one is asked for.
bool virtual_uptime(long &uptime) {
    const char *setting = getenv(UPTIME_VARIABLE);
    if (setting == nullptr)
        return false;
    if (strncmp(setting, "step:", 5) == 0) {
        const long step = strtol(setting + 5, nullptr, 10);
        uptime = VIRTUAL_UPTIME_START + step * queries.fetch_add(1);
        return true;
    }
    if (strncmp(setting, "scale:", 6) == 0) {
        static const double start = monotonic_seconds();
        const double scale = strtod(setting + 6, nullptr);
        uptime = VIRTUAL_UPTIME_START + static_cast<long>((monotonic_seconds() - start) * scale);
        return true;
    }
    return false;
}

} // namespace

int simulated_sysinfo(struct sysinfo *info) {
    if (const int error = fault_for("sysinfo")) {
        errno = error;
        return -1;
    }
    const int result = real::sysinfo(info);
    long uptime = 0;
    if (result == 0 && virtual_uptime(uptime))
        info->uptime = uptime;
    return result;
}

int simulated_boot_time(long long &seconds, long &nanoseconds) {
    if (const int error = fault_for("sysinfo")) {
        errno = error;
        return -1;
    }
    long uptime = 0;
    if (virtual_uptime(uptime)) {
        // Whole seconds: rounded up, they give the same uptime as sysinfo.
        seconds = uptime;
        nanoseconds = 0;
        return 0;
    }
    timespec now{};
    if (real::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    seconds = now.tv_sec;
    nanoseconds = now.tv_nsec;
    return 0;
}

} // namespace boardsim
