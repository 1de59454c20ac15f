// UDP on 127.0.0.1 for tests: free ports, senders, receivers and waits.
#include "udp.h"

#include "process.h"
#include "ts_packet.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testing_support {
namespace {

// Provides the network side of the tests: choosing ports, sending and collecting datagrams, and
// building packets to send. Port checks work by trying to bind, and the waits repeat a check every
// 10 ms until it holds or the time runs out. The receiver asks the kernel for a timestamp and TOS
// byte with each datagram when it is constructed, and receive() picks them out of the control
// messages. Multicast tests first move into a private network namespace, so their sockets must be
// opened after that.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool can_bind(uint16_t port) {
    // No SO_REUSEADDR here, so the bind fails if another socket holds the port on loopback or on
    // all addresses. The socket is closed again at once, so the answer holds only for that moment.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in address = loopback(port);
    const bool free = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

} // namespace

uint16_t free_udp_port() {
    // Below the kernel's ephemeral range: a port chosen there is free now,
    // but any process's unbound sender may be given it before the program
    // under test binds it. Below the range only another test's choice can
    // meet it, and a random start makes that rare.
    int ephemeral_low = 32768;
    if (FILE *range = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(range, "%d", &ephemeral_low) != 1)
            ephemeral_low = 32768;
        fclose(range);
    }
    const int low = 10000;
    // The margin of 8 keeps port + 4 below the ephemeral range too: with a low end of 32768, picks
    // run from 10000 to 32759. If the range starts very low, 1000 candidates still remain.
    const int high = std::max(low + 1000, ephemeral_low - 8);
    // The multiplier keeps neighbouring pids apart: with a plain sum, pid 101 would get the same
    // seed as pid 100 started one second later. Being static, the generator continues its sequence
    // from call to call.
    static std::minstd_rand pick(static_cast<unsigned>(getpid()) * 7919u +
                                 static_cast<unsigned>(time(nullptr)));
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<uint16_t>(low + static_cast<int>(pick() % (high - low)));
        if (can_bind(port) && can_bind(port + 2) && can_bind(port + 4))
            return port;
    }
    // Zero tells the caller that no attempt found all three ports free.
    return 0;
}

bool wait_until_bound(uint16_t port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // A failed bind is the sign that someone else now has the port.
        if (!can_bind(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

namespace {

// Whether /proc/net/udp lists a socket on local `port` with a remote address.
bool connected_on(uint16_t port) {
    FILE *table = fopen("/proc/net/udp", "r");
    if (table == nullptr)
        return false;
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof line, table) != nullptr) {
        unsigned local_address = 0, local_port = 0, remote_address = 0, remote_port = 0;
        // The table's heading does not parse into four values and is skipped. Ports are printed in
        // hex, so 1388 is port 5000, and an unconnected socket shows a remote address of zero.
        if (sscanf(line, " %*d: %8X:%4X %8X:%4X", &local_address, &local_port, &remote_address,
                   &remote_port) == 4)
            found = local_port == port && remote_address != 0;
    }
    fclose(table);
    return found;
}

} // namespace

bool wait_until_connected(uint16_t port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (connected_on(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool wait_for_file_text(const std::string &file, const std::string &text,
                        std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // The file is read afresh each time, and one that does not exist yet simply reads as
        // empty.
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

// The socket is never connected, so one sender can reach several ports. The kernel gives it a
// source port at the first send, and later datagrams keep that port.
void UdpSender::send(uint16_t port, const std::vector<uint8_t> &datagram) const {
    const sockaddr_in address = loopback(port);
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&address),
           sizeof address);
}

void UdpSender::send_to(const std::string &address, uint16_t port,
                        const std::vector<uint8_t> &datagram) const {
    sockaddr_in where = loopback(port);
    inet_aton(address.c_str(), &where.sin_addr);
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&where),
           sizeof where);
}

UdpReceiver::UdpReceiver(uint16_t port, const std::string &group)
    : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address = loopback(port);
    // A whole test stream fits, even before the first read (the forced size
    // needs root; the plain one is capped by the system's maximum).
    const int buffer = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    const int stamps = 1;
    // Both options make recvmsg return control messages, which receive() parses. They are set
    // before the bind so that even the first datagram carries them.
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &stamps, sizeof stamps);
    setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &stamps, sizeof stamps);
    if (!group.empty()) {
        const int on = 1;
        // This must come before the bind, and lets several receivers share one group and port.
        // Without a group it stays off, so a taken port makes the bind fail and bound() tells the
        // caller.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Binding to the group's address keeps out datagrams sent to the same port at other
        // addresses.
        inet_aton(group.c_str(), &address.sin_addr);
    }
    if (bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return; // port() stays 0
    if (!group.empty()) {
        ip_mreq membership{};
        membership.imr_multiaddr = address.sin_addr;
        membership.imr_interface.s_addr = htonl(INADDR_ANY);
        setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
    }
    socklen_t length = sizeof address;
    // When port 0 was asked for, only the socket itself knows which port the kernel chose.
    getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
}

UdpReceiver::~UdpReceiver() {
    close(fd_);
}

std::vector<std::vector<uint8_t>> UdpReceiver::receive(std::chrono::milliseconds quiet,
                                                       std::chrono::milliseconds limit) const {
    // A count that cannot be reached leaves silence or the limit to end the collection.
    return receive(SIZE_MAX, quiet, limit);
}

std::vector<std::vector<uint8_t>>
UdpReceiver::receive(size_t count, std::chrono::milliseconds quiet, std::chrono::milliseconds limit,
                     std::vector<double> *arrivals, std::vector<int> *tos_bytes) const {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<uint8_t>> datagrams;
    const auto deadline = Clock::now() + limit;
    // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
    std::vector<uint8_t> buffer(65536);
    while (datagrams.size() < count && Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd_, POLLIN, 0};
        // Waits for the shorter of the two times: with `quiet` at 200 ms and 50 ms left, it waits
        // 50 ms. Silence and errors both end the loop, and what has been collected so far is
        // returned.
        if (poll(&entry, 1, static_cast<int>(std::min(quiet, left).count())) <= 0)
            break;
        char control[256];
        iovec piece{buffer.data(), buffer.size()};
        // Set up anew for each datagram, because recvmsg overwrites the control length with what
        // it actually used.
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t length = recvmsg(fd_, &message, 0);
        if (length < 0)
            break;
        datagrams.emplace_back(buffer.begin(), buffer.begin() + length);
        // These defaults stand when the kernel sends no control message: the arrival is then 0.0
        // and the TOS byte -1.
        timespec stamp{};
        int tos = -1;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)
                tos = *CMSG_DATA(c);
        }
        // One entry is added per datagram and nothing is cleared, so indexes match the returned
        // datagrams only if the caller passes empty vectors. Five seconds and 250000000 ns become
        // 5.25.
        if (arrivals != nullptr)
            arrivals->push_back(static_cast<double>(stamp.tv_sec) +
                                static_cast<double>(stamp.tv_nsec) * 1e-9);
        if (tos_bytes != nullptr)
            tos_bytes->push_back(tos);
    }
    return datagrams;
}

uint16_t closed_port() {
    // The port is read before the receiver is destroyed on return, which is what releases it.
    const UdpReceiver receiver;
    return receiver.port();
}

std::string enter_multicast_namespace() {
    if (geteuid() != 0)
        return "not root: cannot make a network namespace";
    // Sockets that are already open stay in the old namespace, while programs started from here on
    // inherit the new one. Its loopback begins down, so it has to be brought up before the route
    // can be added.
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("cannot make a network namespace: ") + strerror(errno);
    const std::vector<std::vector<std::string>> commands = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "set", "lo", "multicast", "on"},
        // Without the source address, datagrams to a group leave from 0.0.0.0
        // and no source-specific join matches them.
        {"ip", "route", "add", "224.0.0.0/4", "dev", "lo", "src", "127.0.0.1"},
    };
    for (const auto &command : commands) {
        const RunResult result = run(command, {}, std::chrono::seconds(10));
        // The reason names the step, as in `ip route failed: ...`. The process stays in the new
        // namespace even then.
        if (result.exit_status != 0)
            return command[0] + " " + command[1] + " failed: " + result.err;
    }
    return {};
}

bool group_joined(const std::string &group) {
    in_addr address{};
    inet_aton(group.c_str(), &address);
    char hex[16];
    // The kernel prints the group as the 32-bit word it stores, in host order.
    snprintf(hex, sizeof hex, "%08X", address.s_addr);
    return read_file("/proc/net/igmp").find(hex) != std::string::npos;
}

std::vector<uint8_t> ts_packets(std::vector<uint8_t> bytes) {
    // Existing bytes are overwritten and the size stays the same: for 376 bytes, those at 0 and
    // 188 change.
    for (size_t at = 0; at < bytes.size(); at += TS_PACKET_SIZE)
        bytes[at] = TS_SYNC_BYTE;
    return bytes;
}

std::vector<uint8_t> rtp_packet(uint16_t sequence, const std::vector<uint8_t> &payload,
                                uint32_t ssrc, uint8_t payload_type) {
    // The vector starts zeroed, so the timestamp in bytes 4 to 7 stays 0.
    std::vector<uint8_t> packet(12 + payload.size());
    // The top two bits hold version 2; padding, extension and CSRC count are zero.
    packet[0] = 0x80;
    packet[1] = payload_type;
    // Multi-byte fields go out high byte first, so sequence 0x1234 becomes 12 34.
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
