// The driver socket offload: the driver receives the stream on our sockets
// while we show its statistics every 2 seconds until SIGINT.
#include "bridge.h"
#include "stats_display.h"
#include "udp_socket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr unsigned POLL_SECONDS = 2;

bool request(int device, unsigned long code, void *argument, const char *name) {
    if (ioctl(device, code, argument) >= 0)
        return true;
    fprintf(stderr, "ioctl(%s) failed: %s", name, strerror(errno));
    return false;
}

bool read_statistics(int device, TsdmaGlobalStats &global, TsdmaChannelStats &channel,
                     const char *global_name) {
    return request(device, TSDMA_GET_STATS, &global, global_name) &&
           request(device, TSDMA_GET_CHANNEL_STATS, &channel, "TSDMA_GET_CHANNEL_STATS");
}

} // namespace

int run_socket_offload(int port, int rtp, int source, int option_m, int fec_count) {
    const int device = open_tsdma_device();
    if (device < 0)
        return 1;
    const auto media_port = static_cast<int16_t>(port);
    const int media_socket = open_udp_socket(media_port);
    if (media_socket < 0)
        return 1;
    install_sigint_handler();
    if (!request(device, TSDMA_CLEAR_CHANNEL_STATS, nullptr, "TSDMA_CLEAR_CHANNEL_STATS") ||
        !request(device, TSDMA_CLEAR_GLOBAL_STATS, nullptr, "TSDMA_CLEAR_GLOBAL_STATS"))
        return 1;

    TsdmaSocketRequest hand_over{};
    hand_over.enable = 1;
    hand_over.rtp = rtp;
    hand_over.source = source;
    hand_over.option_m = option_m;
    hand_over.media_socket = media_socket;
    hand_over.fec_sockets[0] = -1;
    hand_over.fec_sockets[1] = -1;
    // FEC1 on port + 2 and FEC2 on port + 4, wrapping at 16 bits.
    if (fec_count > 0) {
        hand_over.fec_sockets[0] = open_udp_socket(static_cast<int16_t>(media_port + 2));
        if (hand_over.fec_sockets[0] < 0)
            return 1;
        if (fec_count != 1) {
            hand_over.fec_sockets[1] = open_udp_socket(static_cast<int16_t>(media_port + 4));
            if (hand_over.fec_sockets[1] < 0)
                return 1;
        }
    }
    if (!request(device, TSDMA_SET_SOCKET, &hand_over, "TSDMA_SET_SOCKET"))
        return 1;

    TsdmaGlobalStats global{};
    TsdmaChannelStats stats{};
    if (!read_statistics(device, global, stats, "TSDMA_GET_STATS"))
        return 1;
    print_tsdma_stats(&stats, -1);
    while (keep_running) {
        if (!read_statistics(device, global, stats, "TSDMA_GET_GLOBAL_STATS"))
            return 1;
        print_tsdma_stats(&stats, 0);
        sleep(POLL_SECONDS); // SIGINT ends the sleep early
    }

    hand_over.enable = 0;
    if (!request(device, TSDMA_SET_SOCKET, &hand_over, "TSDMA_SET_SOCKET"))
        return 1;
    print_tsdma_stats(&stats, 1);
    close(media_socket);
    for (const int fec_socket : hand_over.fec_sockets)
        if (fec_socket != -1)
            close(fec_socket);
    close(device);
    return 0;
}
