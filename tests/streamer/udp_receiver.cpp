#include "udp_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Returns the socket, or -1 with `bound_port` left as the caller set it. Callers start that at 0,
// so 0 keeps meaning "not bound".
int bind_loopback(uint16_t port, uint16_t &bound_port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    const int buffer = 8 << 20; // a whole test stream fits, even before the first read
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // The plain size above is capped by the system's maximum. The forced one needs privilege, and
    // where it is refused the plain setting stands.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    // Arrival times from the kernel: a loaded test process reads late, the
    // kernel stamps a datagram as it is sent on loopback.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    // Port 0 asks the kernel to choose, so the real number comes from getsockname(), not from the
    // argument.
    bound_port = ntohs(address.sin_port);
    return fd;
}

} // namespace

UdpReceiver::UdpReceiver(uint16_t port) {
    fd_ = bind_loopback(port, port_);
}

UdpReceiver::~UdpReceiver() {
    if (fd_ >= 0)
        close(fd_);
}

std::vector<std::vector<uint8_t>> UdpReceiver::receive(size_t count, std::chrono::milliseconds idle,
                                                       std::chrono::milliseconds limit,
                                                       std::vector<double> *arrivals) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<uint8_t>> datagrams;
    const auto deadline = Clock::now() + limit;
    while (fd_ >= 0 && datagrams.size() < count && Clock::now() < deadline) {
        // Neither wait may outlast the other: with `idle` 200 ms and 50 ms left of `limit`, poll()
        // waits 50 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(std::min(idle, left).count())) <= 0)
            break;
        uint8_t buffer[65536];
        char control[256];
        iovec piece{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(fd_, &message, 0);
        if (got < 0)
            break;
        datagrams.emplace_back(buffer, buffer + got);
        if (arrivals == nullptr)
            continue;
        // Stays zero when the kernel attached no timestamp, so `arrivals` still gains one entry
        // per datagram and the indexes match.
        timespec stamp{};
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        arrivals->push_back(static_cast<double>(stamp.tv_sec) +
                            static_cast<double>(stamp.tv_nsec) * 1e-9);
    }
    return datagrams;
}

uint16_t closed_port() {
    uint16_t port = 0;
    const int fd = bind_loopback(0, port);
    if (fd >= 0)
        close(fd);
    return port;
}
