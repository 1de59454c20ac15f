// The offload modes: the driver takes over the sockets and moves the stream
// itself. tsfeed hands it sockets bound to our ports to receive on; tsmonitor
// hands it sockets connected to the destination to send the monitor stream on.
// Both open the device, hand the sockets over, show the driver's statistics
// every 2 seconds until a stop signal, and take the sockets back: on every way
// out once the driver has them, for a board must never be left receiving or
// sending on sockets that nobody will take back.
#include "bridge.h"
#include "message_sink.h"
#include "stats_display.h"
#include "udp_socket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Sends one request; on failure prints "ioctl(NAME) failed: ..." and returns false.
bool tsdma_request(int device, unsigned long code, void *argument, const char *name) {
    if (ioctl(device, code, argument) >= 0)
        return true;
    fprintf(stderr, "ioctl(%s) failed: %s", name, strerror(errno));
    return false;
}

// TSDMA_GET_STATS then TSDMA_GET_CHANNEL_STATS; a failed first request is
// reported under `global_name`.
bool read_tsdma_statistics(int device, TsdmaGlobalStats &global, TsdmaChannelStats &channel,
                           const char *global_name) {
    return tsdma_request(device, TSDMA_GET_STATS, &global, global_name) &&
           tsdma_request(device, TSDMA_GET_CHANNEL_STATS, &channel, "TSDMA_GET_CHANNEL_STATS");
}

// The sockets' memberships, kept while the driver receives on them: the
// membership belongs to the socket, so joining again on our descriptor serves
// the driver's receive as well.
using Memberships = GroupMembership[3];

// Two seconds, with the memberships looked after each second; a stop signal
// ends the wait early.
void wait_two_seconds(Memberships &memberships) {
    StreamSink messages(stderr);
    for (int second = 0; second < 2 && keep_running; ++second) {
        for (GroupMembership &membership : memberships)
            membership.keep(monotonic_ms(), messages);
        sleep(1);
    }
}

// Shows the driver's statistics every 2 seconds until a stop signal, a failed
// request or a reader of the display that has gone. The JSON form and the
// metrics file read the driver once more for their final showing, so that it
// counts everything up to the stop; the text display ends with the record of
// its last poll.
// Returns the exit status: 0 after a stop signal.
int show_statistics(int device, const BridgeSettings &settings, StatsView &view,
                    TsdmaGlobalStats &global, TsdmaChannelStats &stats, Memberships &memberships) {
    if (!read_tsdma_statistics(device, global, stats, "TSDMA_GET_STATS"))
        return 1;
    view.show(global, stats, StatsShow::snapshot);
    while (keep_running) {
        if (!read_tsdma_statistics(device, global, stats, "TSDMA_GET_GLOBAL_STATS"))
            return 1;
        if (!view.show(global, stats, StatsShow::changes)) {
            fputs(STATISTICS_OUTPUT_CLOSED, stderr);
            return 1;
        }
        wait_two_seconds(memberships);
    }
    if ((settings.stats == StatsFormat::json || settings.metrics_path != nullptr) &&
        !read_tsdma_statistics(device, global, stats, "TSDMA_GET_GLOBAL_STATS"))
        return 1;
    return 0;
}

// `hand_over` comes with the mode's own fields filled in; the sockets are added
// here: the media socket on `port`, FEC1 on port + 2 and FEC2 on port + 4
// (16-bit wrap) for a FEC count of 1 and of 2 or more. `open_socket` makes one
// socket, joining its group through the membership it is given: all before
// the hand-over, so a network that is not up yet holds the start, and the
// statistics begin once the driver can receive. Returns the exit status: 0
// after a stop while waiting for the network.
template <typename Request, typename OpenSocket>
int run_driver_offload(const BridgeSettings &settings, Request &hand_over,
                       unsigned long set_socket_code, int16_t port, OpenSocket open_socket,
                       const StatsLayout &layout) {
    const int device = open_tsdma_device(settings);
    if (device < 0)
        return 1;
    Memberships memberships;
    // Before the hand-over a stop has nothing to take back.
    const auto failed = [] { return keep_running ? 1 : 0; };
    hand_over.media_socket = open_socket(port, memberships[0]);
    if (hand_over.media_socket < 0)
        return failed();
    install_stop_handler();
    if (!tsdma_request(device, TSDMA_CLEAR_CHANNEL_STATS, nullptr, "TSDMA_CLEAR_CHANNEL_STATS") ||
        !tsdma_request(device, TSDMA_CLEAR_GLOBAL_STATS, nullptr, "TSDMA_CLEAR_GLOBAL_STATS"))
        return 1;
    hand_over.enable = 1;
    hand_over.fec_sockets[0] = -1;
    hand_over.fec_sockets[1] = -1;
    if (settings.fec_count > 0) {
        hand_over.fec_sockets[0] = open_socket(static_cast<int16_t>(port + 2), memberships[1]);
        if (hand_over.fec_sockets[0] < 0)
            return failed();
        if (settings.fec_count != 1) {
            hand_over.fec_sockets[1] = open_socket(static_cast<int16_t>(port + 4), memberships[2]);
            if (hand_over.fec_sockets[1] < 0)
                return failed();
        }
    }
    if (!tsdma_request(device, set_socket_code, &hand_over, "TSDMA_SET_SOCKET"))
        return 1;

    TsdmaGlobalStats global{};
    TsdmaChannelStats stats{};
    std::optional<MetricsFile> metrics;
    if (settings.metrics_path != nullptr)
        metrics.emplace(settings.metrics_path, settings.device_path);
    StatsView view(layout, settings.stats, stdout, metrics ? &*metrics : nullptr);
    const int status = show_statistics(device, settings, view, global, stats, memberships);

    hand_over.enable = 0;
    if (!tsdma_request(device, set_socket_code, &hand_over, "TSDMA_SET_SOCKET")) {
        view.metrics_stopped();
        return 1;
    }
    if (status != 0) {
        view.metrics_stopped();
        return status;
    }
    // The text display shows the record as last polled: its bitrates show 0.00.
    view.show(global, stats, StatsShow::final);
    close(hand_over.media_socket);
    for (const int fec_socket : hand_over.fec_sockets)
        if (fec_socket != -1)
            close(fec_socket);
    close(device);
    return 0;
}

} // namespace

int run_socket_offload(const BridgeSettings &settings, int16_t port) {
    TsdmaSocketRequest hand_over{};
    hand_over.rtp = settings.rtp;
    hand_over.source = settings.offload_source;
    hand_over.option_m = settings.option_m;
    const auto bind_to_port = [&settings](int16_t to_port, GroupMembership &membership) {
        int status = 0; // unused: the offload tells a stop by keep_running
        return open_receive_socket(static_cast<uint16_t>(to_port), settings.multicast,
                                   settings.sender, settings.socket_tuning, status, membership,
                                   STOP_SIGNAL);
    };
    return run_driver_offload(settings, hand_over, TSDMA_SET_SOCKET, port, bind_to_port,
                              INPUT_STATS);
}

int run_monitor_offload(const BridgeSettings &settings, int16_t port) {
    TsdmaMonitorSocketRequest hand_over{};
    hand_over.rtp = settings.rtp;
    hand_over.source = settings.offload_source;
    const auto connect_to_destination = [&settings](int16_t to_port, GroupMembership &) {
        return open_send_socket(settings.destination, static_cast<uint16_t>(to_port),
                                settings.multicast, settings.socket_tuning);
    };
    return run_driver_offload(settings, hand_over, TSDMA_SET_MONITOR_SOCKET, port,
                              connect_to_destination, MONITOR_STATS);
}
