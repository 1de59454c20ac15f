// The bitrate meter: prints the device write rate in place, at most every
// three seconds of system uptime.
#include "bitrate_meter.h"

#include "bridge.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/sysinfo.h>

namespace {
uint64_t meter_bytes = 0; // bytes counted since the last printout
long meter_timestamp = 0; // uptime of the start or the last printout; 0: not started
constexpr long METER_INTERVAL_SECONDS = 3;
} // namespace

uint64_t meter_rate(uint64_t bytes, long elapsed_seconds) {
    return bytes * 8 / 100 / static_cast<uint64_t>(elapsed_seconds);
}

int format_meter_rate(uint64_t rate, char *text, size_t size) {
    return snprintf(text, size, "%6" PRIu64 ".%" PRIu64, rate / 10, rate % 10);
}

void show_bitrate(uint32_t bytes) {
    struct sysinfo info;
    if (sysinfo(&info) != 0) {
        fprintf(stderr, "sysinfo failed: %s\n", strerror(errno));
        return;
    }
    meter_bytes += bytes;
    if (meter_timestamp == 0) {
        meter_timestamp = info.uptime;
        return;
    }
    const long elapsed = info.uptime - meter_timestamp;
    if (elapsed < METER_INTERVAL_SECONDS)
        return;
    char text[48];
    const int length = format_meter_rate(meter_rate(meter_bytes, elapsed), text, sizeof text);
    char backspaces[sizeof text];
    memset(backspaces, '\b', static_cast<size_t>(length));
    fwrite(text, 1, static_cast<size_t>(length), stdout);
    fwrite(backspaces, 1, static_cast<size_t>(length), stdout);
    fflush(stdout);
    meter_bytes = 0;
    meter_timestamp = info.uptime;
}
