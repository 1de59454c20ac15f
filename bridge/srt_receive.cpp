// The SRT receive mode (--srt): the device opened, the URL's connection kept,
// and every message through the one receive loop, with the stream's analysis
// when asked (the SRT counters then in its showings).
#include "bridge.h"
#include "clock.h"
#include "health_view.h"
#include "receive_loop.h"
#include "srt_receive_io.h"
#include "system_receive_io.h"

#include <cerrno>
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

void say_listening(const BridgeSettings &settings) {
    fprintf(stderr, "SRT %s on port %u, latency %d ms, receive buffer %lld bytes\n",
            srt_mode_name(settings.srt.url.mode), static_cast<unsigned>(settings.srt.url.port),
            settings.srt.url.latency_ms,
            static_cast<long long>(srt_receive_buffer_bytes(settings.srt.url)));
}

// The loop over the one SRT path; `health` (when given) sees what the
// device took and is the loop's timer.
int receive_with_health(SrtReceiveIo &io, HealthView *health) {
    const NetworkPath any_sender;
    uint64_t other_senders[MAX_PATHS] = {};
    return receive_datagrams(io, false, std::span(&any_sender, 1), nullptr, other_senders,
                             health != nullptr ? &health->tap() : nullptr, health);
}

// The final showing, after the last packet.
int finish_health(HealthView &health, int result) {
    const int shown = health.finish(monotonic_ns());
    return result != 0 ? result : shown;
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
        std::optional<HealthView> health;
        if (settings.analysing())
            health.emplace(settings, monotonic_ns());
        // With the analysis its metrics file holds the SRT counters too.
        std::optional<MetricsFile> metrics;
        if (settings.metrics_path != nullptr && !health)
            metrics.emplace(settings.metrics_path, settings.device_path);
        SrtStatsView stats(settings.stats, stdout, metrics ? &*metrics : nullptr);
        SrtStatsSection section(stats, connection);
        if (health)
            health->add_section(section);
        // Standard output carries the JSON lines only.
        SystemReceiveIo system({}, {}, device, false, -1,
                               settings.stats == StatsFormat::json ? stderr : stdout);
        // Its batch of buffers is too big for the stack of a small board.
        const auto io =
            std::make_unique<SrtReceiveIo>(connection, system, stats, health ? &*health : nullptr);
        say_listening(settings);
        result = receive_with_health(*io, health ? &*health : nullptr);
        if (!health)
            stats.show(connection, true);
        else if (result != EPIPE)
            result = finish_health(*health, result);
        fprintf(stderr, "Resident memory: %ld KiB\n", resident_kib());
    }
    srt_cleanup();
    close(device);
    return result;
}
