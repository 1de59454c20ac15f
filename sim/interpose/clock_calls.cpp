// The uptime as the programs read it, from sysinfo or the boot-time clock:
// both answered by the virtual uptime. Every other clock is the system's.
#include "interpose/real_libc.h"
#include "state/virtual_uptime.h"

#include <atomic>
#include <cstdint>
#include <sys/sysinfo.h>
#include <time.h>

using namespace boardsim;

namespace {

using clock_gettime_type = int(clockid_t, timespec *);

// struct __timespec64 of a 32-bit C library: 64-bit seconds, then the
// nanoseconds in a long padded to 8 bytes.
struct Timespec64 {
    int64_t tv_sec;
    long tv_nsec;
};
using clock_gettime64_type = int(clockid_t, Timespec64 *);

} // namespace

extern "C" {

int sysinfo(struct sysinfo *info) noexcept {
    return simulated_sysinfo(info);
}

// Only the boot-time clock is simulated (it gives the uptime); every other
// clock is the system's, untouched.
int clock_gettime(clockid_t clock, timespec *time) noexcept {
    if (clock != CLOCK_BOOTTIME)
        return NEXT_DEFINITION(clock_gettime_type, "clock_gettime")(clock, time);
    long long seconds = 0;
    long nanoseconds = 0;
    if (simulated_boot_time(seconds, nanoseconds) != 0)
        return -1;
    time->tv_sec = static_cast<time_t>(seconds);
    time->tv_nsec = nanoseconds;
    return 0;
}

// The form that the 32-bit board's programs built with 64-bit time call.
int __clock_gettime64(clockid_t clock, Timespec64 *time) {
    if (clock != CLOCK_BOOTTIME) {
        auto *next = NEXT_DEFINITION(clock_gettime64_type, "__clock_gettime64");
        if (next != nullptr)
            return next(clock, time);
        timespec now{};
        if (NEXT_DEFINITION(clock_gettime_type, "clock_gettime")(clock, &now) != 0)
            return -1;
        *time = Timespec64{now.tv_sec, now.tv_nsec};
        return 0;
    }
    long long seconds = 0;
    long nanoseconds = 0;
    if (simulated_boot_time(seconds, nanoseconds) != 0)
        return -1;
    *time = Timespec64{seconds, nanoseconds};
    return 0;
}

} // extern "C"
