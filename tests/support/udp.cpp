#include "udp.h"

#include "process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testing_support {
namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool can_bind(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in address = loopback(port);
    const bool free = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

} // namespace

uint16_t free_udp_port() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        close(fd);
        const uint16_t port = ntohs(address.sin_port);
        if (port < 65000 && can_bind(port + 2) && can_bind(port + 4))
            return port;
    }
    return 0;
}

bool wait_until_bound(uint16_t port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!can_bind(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool wait_for_file_text(const std::string &file, const std::string &text,
                        std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

UdpSender::UdpSender() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
UdpSender::~UdpSender() {
    close(fd_);
}

void UdpSender::send(uint16_t port, const std::vector<uint8_t> &datagram) const {
    const sockaddr_in address = loopback(port);
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&address),
           sizeof address);
}

UdpReceiver::UdpReceiver(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address = loopback(port);
    const int buffer = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
}

UdpReceiver::~UdpReceiver() {
    close(fd_);
}

std::vector<std::vector<uint8_t>> UdpReceiver::receive(std::chrono::milliseconds quiet,
                                                       std::chrono::milliseconds limit) const {
    std::vector<std::vector<uint8_t>> datagrams;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<uint8_t> buffer(65536);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(quiet.count())) <= 0)
            break;
        const ssize_t length = recv(fd_, buffer.data(), buffer.size(), 0);
        if (length >= 0)
            datagrams.emplace_back(buffer.begin(), buffer.begin() + length);
    }
    return datagrams;
}

std::vector<uint8_t> rtp_packet(uint16_t sequence, const std::vector<uint8_t> &payload,
                                uint32_t ssrc, uint8_t payload_type) {
    std::vector<uint8_t> packet(12 + payload.size());
    packet[0] = 0x80;
    packet[1] = payload_type;
    packet[2] = static_cast<uint8_t>(sequence >> 8);
    packet[3] = static_cast<uint8_t>(sequence);
    packet[8] = static_cast<uint8_t>(ssrc >> 24);
    packet[9] = static_cast<uint8_t>(ssrc >> 16);
    packet[10] = static_cast<uint8_t>(ssrc >> 8);
    packet[11] = static_cast<uint8_t>(ssrc);
    std::copy(payload.begin(), payload.end(), packet.begin() + 12);
    return packet;
}

} // namespace testing_support
