// The SRT receive mode (--srt): the device opened, the URL's connection kept,
// and every message through the one receive loop.
#include "bridge.h"
#include "receive_loop.h"
#include "srt_receive_io.h"
#include "system_receive_io.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// The resident memory, for the operator who sizes the board's receive buffer.
long resident_kib() {
    FILE *status = fopen("/proc/self/status", "re");
    if (status == nullptr)
        return -1;
    char line[128];
    long kib = -1;
    while (fgets(line, sizeof line, status) != nullptr)
        if (sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    fclose(status);
    return kib;
}

} // namespace

int receive_srt(const BridgeSettings &settings) {
    const int device = open_tsdma_device(settings);
    if (device < 0)
        return 1;
    install_stop_handler();
    if (!SrtConnection::start_library()) {
        close(device);
        return 1;
    }
    int result;
    {
        SrtConnection connection(settings.srt, false, &keep_running);
        std::optional<MetricsFile> metrics;
        if (settings.metrics_path != nullptr)
            metrics.emplace(settings.metrics_path, settings.device_path);
        SrtStatsView stats(settings.stats, stdout, metrics ? &*metrics : nullptr);
        SystemReceiveIo system({}, {}, device, false, -1);
        // Its batch of buffers is too big for the stack of a small board.
        const auto io = std::make_unique<SrtReceiveIo>(connection, system, stats);
        fprintf(stderr, "SRT %s on port %u, latency %d ms, receive buffer %lld bytes\n",
                srt_mode_name(settings.srt.url.mode), static_cast<unsigned>(settings.srt.url.port),
                settings.srt.url.latency_ms,
                static_cast<long long>(srt_receive_buffer_bytes(settings.srt.url)));
        result = receive_datagrams(*io, false);
        stats.show(connection, true);
        fprintf(stderr, "Resident memory: %ld KiB\n", resident_kib());
    }
    srt_cleanup();
    close(device);
    return result;
}
