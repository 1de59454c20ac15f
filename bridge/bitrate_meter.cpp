// The bitrate meter: its arithmetic and the printout in place.
#include "bitrate_meter.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
constexpr long METER_INTERVAL_SECONDS = 3;
} // namespace

long uptime_seconds_of(const timespec &boot_time) {
    return static_cast<long>(boot_time.tv_sec) + (boot_time.tv_nsec != 0 ? 1 : 0);
}

uint64_t meter_rate(uint64_t bytes, long elapsed_seconds) {
    return bytes * 8 / 100 / static_cast<uint64_t>(elapsed_seconds);
}

int format_meter_rate(uint64_t rate, char *text, size_t size) {
    return snprintf(text, size, "%6" PRIu64 ".%" PRIu64, rate / 10, rate % 10);
}

bool BitrateMeter::count(uint32_t bytes) {
    // Called after every write: the clock is read without entering the
    // kernel, where sysinfo would cost a system call each time.
    timespec boot_time{};
    if (clock_gettime(CLOCK_BOOTTIME, &boot_time) != 0) {
        fprintf(stderr, "sysinfo failed: %s\n", strerror(errno));
        return true;
    }
    const long uptime = uptime_seconds_of(boot_time);
    bytes_ += bytes;
    if (timestamp_ == 0) {
        timestamp_ = uptime;
        return true;
    }
    const long elapsed = uptime - timestamp_;
    if (elapsed < METER_INTERVAL_SECONDS)
        return true;
    char text[48];
    const int length = format_meter_rate(meter_rate(bytes_, elapsed), text, sizeof text);
    char backspaces[sizeof text];
    memset(backspaces, '\b', static_cast<size_t>(length));
    fwrite(text, 1, static_cast<size_t>(length), out_);
    fwrite(backspaces, 1, static_cast<size_t>(length), out_);
    // The flush is the last call that sets errno.
    fflush(out_);
    const bool reader_gone = ferror(out_) != 0 && errno == EPIPE;
    clearerr(out_);
    bytes_ = 0;
    timestamp_ = uptime;
    return !reader_gone;
}
