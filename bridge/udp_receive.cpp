// The user-space receive mode (-s, -r): the device and the sockets of one or
// two network paths opened, the receive loop run over them on the real
// system (with the stream's analysis and its showings when asked), and at
// the stop the counters of two paths.
#include "bridge.h"
#include "clock.h"
#include "health_view.h"
#include "receive_loop.h"
#include "stats_display.h"
#include "system_receive_io.h"
#include "udp_socket.h"

#include <cerrno>
#include <optional>
#include <unistd.h>

namespace {

// Opens each path's socket, joining its group through its membership; false
// with `status` set when one fails, the others closed again.
bool open_path_sockets(const BridgeSettings &settings, int (&sockets)[MAX_PATHS],
                       GroupMembership (&memberships)[MAX_PATHS], int &status) {
    for (int path = 0; path < settings.path_count; ++path) {
        const NetworkPath &each = settings.paths[path];
        sockets[path] = open_receive_socket(each.port, each.multicast, each.sender, each.tuning,
                                            status, memberships[path], STOP_SIGNAL);
        if (sockets[path] < 0) {
            while (path-- > 0)
                close(sockets[path]);
            return false;
        }
    }
    return true;
}

// With the analysis the JSON object is its final one.
void report_two_paths(const BridgeSettings &settings, const PathMerger &merger,
                      const uint64_t (&other_senders)[MAX_PATHS], bool analysed) {
    PathStats paths[MAX_PATHS];
    for (int path = 0; path < MAX_PATHS; ++path)
        paths[path] = {settings.paths[path].port, merger.path(path), other_senders[path]};
    report_paths(stdout, stderr, analysed ? StatsFormat::text : settings.stats, paths,
                 merger.merged());
}

} // namespace

int receive_udp(const BridgeSettings &settings) {
    const bool with_device = settings.analyze_only == 0;
    const int device = with_device ? open_tsdma_device(settings) : -1;
    if (with_device && device < 0)
        return 1;
    int sockets[MAX_PATHS] = {-1, -1};
    GroupMembership memberships[MAX_PATHS];
    int status = 0;
    if (!open_path_sockets(settings, sockets, memberships, status)) {
        if (with_device)
            close(device);
        return status;
    }
    install_receive_stop_handler();
    const auto count = static_cast<size_t>(settings.path_count);
    std::optional<PathMerger> merger;
    if (count > 1)
        merger.emplace(static_cast<int64_t>(settings.skew_ms) * 1000);
    std::optional<HealthView> health;
    if (settings.analysing())
        health.emplace(settings, monotonic_ns());
    if (health && merger)
        health->watch_paths(*merger, settings);
    uint64_t other_senders[MAX_PATHS] = {};
    int result;
    {
        // Standard output carries the JSON lines only.
        FILE *meter_out = settings.stats == StatsFormat::json ? stderr : stdout;
        // The analysis times the stream by the kernel's arrival stamps.
        SystemReceiveIo io(std::span<const int>(sockets, count),
                           std::span<GroupMembership>(memberships, count), device,
                           count > 1 || health, stop_wake_descriptor(), meter_out);
        result = receive_datagrams(io, settings.rtp != 0,
                                   std::span<const NetworkPath>(settings.paths, count),
                                   merger ? &*merger : nullptr, other_senders,
                                   health ? &health->tap() : nullptr, health ? &*health : nullptr);
    } // the messages queued for the console are written out before the report
    if (merger)
        report_two_paths(settings, *merger, other_senders, health.has_value());
    if (health && result != EPIPE) {
        const int shown = health->finish(monotonic_ns(), other_senders);
        result = result != 0 ? result : shown;
    }
    for (size_t path = 0; path < count; ++path)
        close(sockets[path]);
    if (with_device)
        close(device);
    end_by_second_stop_signal();
    return result;
}
