#include "udp_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int bind_loopback(uint16_t port, uint16_t &bound_port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    const int buffer = 8 << 20; // a whole test stream fits, even before the first read
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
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
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(std::min(idle, left).count())) <= 0)
            break;
        uint8_t buffer[65536];
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0)
            break;
        datagrams.emplace_back(buffer, buffer + got);
        if (arrivals != nullptr)
            arrivals->push_back(
                std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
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
