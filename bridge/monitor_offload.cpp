// The monitor offload: the driver sends the monitor stream of a source on
// sockets connected to the destination.
#include "driver_offload.h"
#include "stats_display.h"
#include "udp_socket.h"

int run_monitor_offload(int port, int rtp, int source, uint32_t address, int fec_count) {
    TsdmaMonitorSocketRequest hand_over{};
    hand_over.rtp = rtp;
    hand_over.source = source;
    const auto connect_to_destination = [address](int16_t to_port) {
        return connect_udp_socket(address, to_port);
    };
    return run_driver_offload(hand_over, TSDMA_SET_MONITOR_SOCKET, static_cast<int16_t>(port),
                              fec_count, connect_to_destination, print_monitor_stats,
                              print_monitor_stats_json);
}
