/*
 * Answers an uptime query with the system's own figures, then overwrites the uptime field alone if
 * the environment variable holds a known prefix. The variable is read again on each successful
 * query, and any other text leaves the real uptime.
 */
#include "virtual_uptime.h"

#include "faults.h"
#include "real_libc.h"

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
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int simulated_sysinfo(struct sysinfo *info) {
    if (const int error = fault_for("sysinfo")) {
        errno = error;
        return -1;
    }
    const int result = real::sysinfo(info);
    const char *setting = getenv(UPTIME_VARIABLE);
    if (result != 0 || setting == nullptr)
        return result;
    if (strncmp(setting, "step:", 5) == 0) {
        const long step = strtol(setting + 5, nullptr, 10);
        // "step:5" gives 1000, 1005, 1010: fetch_add returns the count before this query.
        info->uptime = VIRTUAL_UPTIME_START + step * queries.fetch_add(1);
    } else if (strncmp(setting, "scale:", 6) == 0) {
        // Set once, by the first scaled query, which therefore reads about 1000. With "scale:60",
        // half a second later reads 1030.
        static const double start = monotonic_seconds();
        const double scale = strtod(setting + 6, nullptr);
        info->uptime =
            VIRTUAL_UPTIME_START + static_cast<long>((monotonic_seconds() - start) * scale);
    }
    return result;
}

} // namespace boardsim
