// The file feed (-f): a file into the device in blocks of the read size,
// with the bitrate meter.
#include "bitrate_meter.h"
#include "bridge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <memory>
#include <unistd.h>

int feed_file(const BridgeSettings &settings) {
    const char *source_path = settings.source_path;
    const int32_t read_size = settings.read_size;
    // Refused here as well as at the entry: harnesses and tests call the feed
    // directly, and a negative size would read ~2 GB into a 1-byte buffer.
    if (read_size < 0) {
        fprintf(stderr, "Read size %d is negative: give -M 0 or more\n", read_size);
        return 1;
    }
    const int device = open_tsdma_device(settings);
    if (device < 0)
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
    BitrateMeter meter;
    StreamSink messages(stderr);
    meter.count(0);
    for (;;) {
        const ssize_t got = read(source, buffer.get(), static_cast<size_t>(read_size));
        if (got < 0) {
            const int error = errno;
            fprintf(stderr, "Cannot read %d bytes from file %s: %s\n", read_size, source_path,
                    strerror(error));
            return error;
        }
        if (got == 0)
            break;
        const ssize_t written = write(device, buffer.get(), static_cast<size_t>(got));
        if (written != got)
            return report_failed_write(messages, static_cast<int>(got), written);
        if (!meter.count(static_cast<uint32_t>(written))) {
            fputs(STATISTICS_OUTPUT_CLOSED, stderr);
            close(source);
            close(device);
            return EPIPE;
        }
    }
    close(source);
    close(device);
    return 0;
}
