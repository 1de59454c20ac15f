// The file feed (-f): a file into the device in blocks of the read size,
// with the bitrate meter; with the analysis, each block into it as well,
// and its showings every 2 s. Without a device (--analyze-only) the blocks
// only go to the analysis.
#include "bitrate_meter.h"
#include "bridge.h"
#include "clock.h"
#include "health_view.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// The feed's loop from `source` into `device` (-1: none). Returns the result.
int feed_blocks(const BridgeSettings &settings, int source, int device, char *buffer,
                std::optional<HealthView> &health) {
    const int32_t read_size = settings.read_size;
    // Standard output carries the JSON lines only.
    BitrateMeter meter(settings.stats == StatsFormat::json ? stderr : stdout);
    StreamSink messages(stderr);
    meter.count(0);
    for (;;) {
        const ssize_t got = read(source, buffer, static_cast<size_t>(read_size));
        if (got < 0) {
            const int error = errno;
            fprintf(stderr, "Cannot read %d bytes from file %s: %s\n", read_size,
                    settings.source_path, strerror(error));
            return error;
        }
        if (got == 0)
            break;
        const ssize_t written = device >= 0 ? write(device, buffer, static_cast<size_t>(got)) : got;
        if (written != got)
            return report_failed_write(messages, static_cast<int>(got), written);
        if (!meter.count(static_cast<uint32_t>(written))) {
            fputs(STATISTICS_OUTPUT_CLOSED, stderr);
            return EPIPE;
        }
        if (!health)
            continue;
        const int64_t now = monotonic_ns();
        health->tap().written_file(reinterpret_cast<const uint8_t *>(buffer),
                                   static_cast<size_t>(got), now);
        if (now >= health->due_ns())
            if (const int shown = health->show(now, false))
                return shown;
    }
    return health ? health->finish(monotonic_ns()) : 0;
}

} // namespace

int feed_file(const BridgeSettings &settings) {
    const char *source_path = settings.source_path;
    const int32_t read_size = settings.read_size;
    // Refused here as well as at the entry: harnesses and tests call the feed
    // directly, and a negative size would read ~2 GB into a 1-byte buffer.
    if (read_size < 0) {
        fprintf(stderr, "Read size %d is negative: give -M 0 or more\n", read_size);
        return 1;
    }
    const bool with_device = settings.analyze_only == 0;
    const int device = with_device ? open_tsdma_device(settings) : -1;
    if (with_device && device < 0)
        return 1;
    const int source = open(source_path, O_RDONLY);
    if (source < 0) {
        const int error = errno;
        fprintf(stderr, "Cannot open %s for read: %s\n", source_path, strerror(error));
        return error;
    }
    // One buffer of exactly the read size for the whole feed. malloc keeps the
    // program free of the C++ runtime.
    const std::unique_ptr<char, decltype(&free)> buffer(
        static_cast<char *>(malloc(read_size > 0 ? static_cast<size_t>(read_size) : 1)), free);
    if (!buffer) {
        fprintf(stderr, "Cannot allocate %d bytes: %s\n", read_size, strerror(errno));
        return ENOMEM;
    }
    std::optional<HealthView> health;
    if (settings.analysing())
        health.emplace(settings, monotonic_ns());
    const int result = feed_blocks(settings, source, device, buffer.get(), health);
    // A failed write or read leaves the descriptors to the exit, as it always has.
    if (result == 0 || result == EPIPE) {
        close(source);
        if (with_device)
            close(device);
    }
    return result;
}
