// UDP sockets with their options, and the messages of their failures.
#include "udp_socket.h"

#include "dscp.h"
#include "message_sink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int RECEIVE_BUFFER_BYTES = 0x80000;

// Creates the socket with its options; -1 after the message, errno kept.
// SO_REUSEADDR only for a socket that joins a group, where several receivers
// of the group may share the port: on a unicast port it would let another
// user's process bind the same port and take the stream. Without --rcvbuf the
// fixed buffer is forced, and failing that is fatal as it always was.
int make_udp_socket(bool shares_port, int receive_buffer, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        const int error = errno;
        fprintf(stderr, "Cannot open UDP socket: %s\n", strerror(error));
        errno = error;
        return -1;
    }
    const int on = 1;
    const char *failed = nullptr;
    if (shares_port && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        failed = "setsockopt(SO_REUSEADDR) failed: %s";
    else if (receive_buffer == 0 &&
             setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &RECEIVE_BUFFER_BYTES,
                        sizeof RECEIVE_BUFFER_BYTES) != 0)
        failed = "setsockopt(SO_RCVBUFFORCE) failed: %s";
    if (failed != nullptr) {
        const int error = errno;
        fprintf(stderr, failed, strerror(error));
        close(fd);
        errno = error;
        return -1;
    }
    if (receive_buffer != 0 && set_receive_buffer(fd, receive_buffer, port) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

sockaddr_in ipv4_address(uint32_t address, uint16_t port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = address;
    return where;
}

} // namespace

int open_receive_socket(uint16_t port, const MulticastSettings &multicast,
                        const SenderSettings &sender, const SocketTuning &tuning, int &status,
                        GroupMembership &membership, const StopSignal &stop) {
    const int fd = make_udp_socket(multicast.group != 0, tuning.receive_buffer, port);
    if (fd < 0) {
        status = errno;
        return -1;
    }
    const uint32_t address = multicast.group != 0 ? multicast.group : sender.bind;
    const sockaddr_in where = ipv4_address(address, port);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0) {
        fprintf(stderr, "bind(udp, %u) failed: %s\n", static_cast<unsigned>(port), strerror(errno));
        close(fd);
        status = 1;
        return -1;
    }
    StreamSink messages(stderr);
    const GroupMembership::Start joined = membership.join_at_start(fd, multicast, messages, stop);
    if (joined != GroupMembership::Start::joined || restrict_to_sender(fd, sender) != 0) {
        close(fd);
        // A stop while waiting for the network ends the mode as a stop does.
        status = joined == GroupMembership::Start::stopped ? 0 : 1;
        return -1;
    }
    return fd;
}

int open_send_socket(uint32_t address, uint16_t port, const MulticastSettings &multicast,
                     const SocketTuning &tuning) {
    const int fd = make_udp_socket(false, tuning.receive_buffer, port);
    if (fd < 0)
        return -1;
    if (set_sending_options(fd, address, multicast) != 0 || set_dscp(fd, tuning.dscp) != 0) {
        close(fd);
        return -1;
    }
    const sockaddr_in where = ipv4_address(address, port);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0) {
        in_addr dotted{};
        dotted.s_addr = address;
        fprintf(stderr, "connect(udp, %s:%hd) failed: %s", inet_ntoa(dotted),
                static_cast<int16_t>(port), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int open_marked_send_socket(int dscp) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        fprintf(stderr, "Cannot open UDP socket: %s\n", strerror(errno));
    else if (set_dscp(fd, dscp) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connect_send_socket(int socket, const sockaddr_in &destination) {
    if (connect(socket, reinterpret_cast<const sockaddr *>(&destination), sizeof destination) == 0)
        return 0;
    // The port is printed as a signed 16-bit number: 40000 shows as -25536.
    fprintf(stderr, "connect(udp, %s:%hd) failed: %s\n", inet_ntoa(destination.sin_addr),
            static_cast<short>(ntohs(destination.sin_port)), strerror(errno));
    return -1;
}
