// The user-space receive mode: UDP datagrams (raw TS) or RTP payloads into the
// TS DMA device, one loop for both with the RTP check as its step.
#include "bridge.h"
#include "datagram_check.h"
#include "dual_path.h"
#include "receive_io.h"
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

} // namespace

SystemReceiveIo::SystemReceiveIo(int socket_fd, int device, GroupMembership &membership)
    : socket_(socket_fd), device_(device), membership_(membership) {
    if (membership_.watching()) {
        // While datagrams come the membership is fine; only a silence asks
        // whether the interface has gone and come back.
        timeval wake{};
        wake.tv_sec = GroupMembership::CHECK_EVERY_MS / 1000;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
    }
}

int SystemReceiveIo::receive(uint8_t *buffer, int capacity, Datagram &datagram) {
    // recv, not recvmsg: the errors stay those of the plain call. MSG_TRUNC
    // makes it tell the datagram's whole length, so a cut one is known.
    ssize_t got;
    while ((got = recv(socket_, buffer, static_cast<size_t>(capacity), MSG_TRUNC)) < 0) {
        // With the wake-up timeout a signal is not restarted for us: as
        // without it, the receive goes on waiting for the next datagram.
        if (!membership_.watching() || (errno != EAGAIN && errno != EINTR))
            return errno;
        membership_.keep(monotonic_ms(), console_);
    }
    datagram = Datagram{};
    datagram.bytes = buffer;
    datagram.truncated = got > capacity;
    datagram.length = datagram.truncated ? capacity : static_cast<int>(got);
    return 0;
}

ssize_t SystemReceiveIo::write_device(const uint8_t *bytes, size_t length) {
    return write(device_, bytes, length);
}

bool SystemReceiveIo::count_written(uint32_t bytes) {
    return meter_.count(bytes);
}

MessageSink &SystemReceiveIo::messages() {
    return console_;
}

namespace {

int receive_until_stopped(ReceiveIo &io, bool rtp, int capacity, DroppedDatagrams &dropped) {
    uint8_t buffer[RECEIVE_BUFFER];
    RtpReceiverState state;
    io.count_written(0);
    while (keep_running) {
        Datagram datagram;
        if (const int error = io.receive(buffer, capacity, datagram)) {
            // A failed receive ends the mode with its error number: the
            // stream has stopped.
            io.messages().say("Cannot recv %d bytes from UDP socket: %s\n", capacity,
                              strerror(error));
            return error;
        }
        if (!admit_datagram(datagram, rtp, capacity, dropped, io.messages()))
            continue;
        int payload_at = 0;
        if (rtp) {
            payload_at = check_rtp_datagram(state, datagram.bytes, datagram.length, io.messages());
            if (payload_at < 0)
                continue;
        }
        const int payload_length = datagram.length - payload_at;
        const ssize_t written =
            io.write_device(datagram.bytes + payload_at, static_cast<size_t>(payload_length));
        if (written != payload_length)
            return report_failed_write(io.messages(), payload_length, written);
        if (!io.count_written(static_cast<uint32_t>(written))) {
            io.messages().say("%s", STATISTICS_OUTPUT_CLOSED);
            return EPIPE;
        }
    }
    return 0;
}

} // namespace

int receive_datagrams(ReceiveIo &io, bool rtp) {
    const int capacity = rtp ? RTP_DATAGRAM_MAX : RAW_DATAGRAM_MAX;
    DroppedDatagrams dropped;
    const int result = receive_until_stopped(io, rtp, capacity, dropped);
    report_dropped(dropped, capacity, io.messages());
    return result;
}

int receive_udp(const BridgeSettings &settings, int16_t port) {
    if (dual_path_asked(settings))
        return receive_dual_path(settings, port);
    const int device = open_tsdma_device(settings);
    if (device < 0)
        return 1;
    int status = 0;
    GroupMembership membership;
    const int socket_fd =
        open_receive_socket(port, settings.multicast, settings.sender, settings.socket_tuning,
                            status, membership, STOP_SIGNAL);
    if (socket_fd < 0)
        return status;
    install_stop_handler();
    SystemReceiveIo io(socket_fd, device, membership);
    const int result = receive_datagrams(io, settings.rtp != 0);
    close(socket_fd);
    close(device);
    return result;
}
