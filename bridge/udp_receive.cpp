// The user-space receive mode: UDP datagrams (raw TS) or RTP payloads into the
// TS DMA device.
#include "bridge.h"
#include "rtp_receiver.h"
#include "udp_socket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int RECEIVE_BUFFER = 2048;
constexpr int RAW_DATAGRAM_MAX = 2048;
constexpr int RTP_DATAGRAM_MAX = 1392;

// A failed receive ends the mode with its error number: the stream has stopped.
int report_failed_receive(int size) {
    const int error = errno;
    fprintf(stderr, "Cannot recv %d bytes from UDP socket: %s\n", size, strerror(error));
    return error;
}

int receive_raw(int socket_fd, int device) {
    uint8_t buffer[RECEIVE_BUFFER];
    int result = 0;
    while (keep_running) {
        const ssize_t got = recv(socket_fd, buffer, RAW_DATAGRAM_MAX, 0);
        if (got < 0) {
            result = report_failed_receive(RAW_DATAGRAM_MAX);
            break;
        }
        const ssize_t written = write(device, buffer, static_cast<size_t>(got));
        if (written != got)
            return report_failed_write(static_cast<int>(got), written);
        show_bitrate(static_cast<uint32_t>(written));
    }
    close(socket_fd);
    close(device);
    return result;
}

int receive_rtp(int socket_fd, int device) {
    uint8_t buffer[RECEIVE_BUFFER];
    RtpReceiverState state;
    int result = 0;
    while (keep_running) {
        const ssize_t got = recv(socket_fd, buffer, RTP_DATAGRAM_MAX, 0);
        if (got < 0) {
            result = report_failed_receive(RTP_DATAGRAM_MAX);
            break;
        }
        const int length = static_cast<int>(got);
        const int payload_at = check_rtp_datagram(state, buffer, length, stderr);
        if (payload_at < 0)
            continue;
        const int payload_length = length - payload_at;
        const ssize_t written =
            write(device, buffer + payload_at, static_cast<size_t>(payload_length));
        if (written != payload_length)
            return report_failed_write(payload_length, written);
        show_bitrate(static_cast<uint32_t>(written));
    }
    close(socket_fd);
    close(device);
    return result;
}

} // namespace

int receive_udp(int16_t port, int rtp) {
    const int device = open_tsdma_device();
    if (device < 0)
        return 1;
    int status = 0;
    const int socket_fd = open_bound_udp_socket(port, status);
    if (socket_fd < 0)
        return status;
    install_sigint_handler();
    show_bitrate(0);
    return rtp ? receive_rtp(socket_fd, device) : receive_raw(socket_fd, device);
}
