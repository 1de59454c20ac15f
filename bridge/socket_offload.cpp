// The driver socket offload: the driver receives the stream itself on sockets
// bound to our ports.
#include "driver_offload.h"
#include "stats_display.h"
#include "udp_socket.h"

int run_socket_offload(int port, int rtp, int source, int option_m, int fec_count) {
    TsdmaSocketRequest hand_over{};
    hand_over.rtp = rtp;
    hand_over.source = source;
    hand_over.option_m = option_m;
    return run_driver_offload(hand_over, TSDMA_SET_SOCKET, static_cast<int16_t>(port), fec_count,
                              open_udp_socket, print_tsdma_stats, print_tsdma_stats_json);
}
