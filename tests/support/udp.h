// UDP on 127.0.0.1 for tests: free ports, a sender, a receiver.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A UDP port (with port + 2 and port + 4) that nothing is bound to right now,
// below the ephemeral range, so that no sender can be given it by chance.
uint16_t free_udp_port();

// Waits until something has bound UDP `port` on 127.0.0.1; false on timeout.
bool wait_until_bound(uint16_t port, std::chrono::milliseconds limit);

// Waits until a socket bound to UDP `port` is connected to a peer, as a
// sender filter connects it after the bind; false on timeout.
bool wait_until_connected(uint16_t port, std::chrono::milliseconds limit);

// Waits until `file` contains `text`; false on timeout.
bool wait_for_file_text(const std::string &file, const std::string &text,
                        std::chrono::milliseconds limit);

class UdpSender {
  public:
    UdpSender();
    ~UdpSender();
    UdpSender(const UdpSender &) = delete;
    UdpSender &operator=(const UdpSender &) = delete;
    void send(uint16_t port, const std::vector<uint8_t> &datagram) const;
    // To another IPv4 address (a multicast group, say).
    void send_to(const std::string &address, uint16_t port,
                 const std::vector<uint8_t> &datagram) const;

  private:
    int fd_;
};

// A socket bound to 127.0.0.1:`port` (0: any free port) that collects datagrams;
// with a `group`, bound to the group's address and joined to it instead.
class UdpReceiver {
  public:
    explicit UdpReceiver(uint16_t port = 0, const std::string &group = {});
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver &) = delete;
    UdpReceiver &operator=(const UdpReceiver &) = delete;
    // Whether the port could be bound (a given port may be taken).
    bool bound() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // Collects datagrams until none has come for `quiet` or `limit` has passed.
    std::vector<std::vector<uint8_t>> receive(std::chrono::milliseconds quiet,
                                              std::chrono::milliseconds limit) const;
    // The same, ending as soon as `count` have arrived. With `arrivals`, when
    // each arrived, in seconds of the kernel's receive timestamp (a loaded test
    // process reads late; the kernel stamps a datagram as it arrives). With
    // `tos_bytes`, the TOS byte of each (DSCP and ECN), -1 where the system
    // gave none.
    std::vector<std::vector<uint8_t>> receive(size_t count, std::chrono::milliseconds quiet,
                                              std::chrono::milliseconds limit,
                                              std::vector<double> *arrivals = nullptr,
                                              std::vector<int> *tos_bytes = nullptr) const;

  private:
    int fd_;
    uint16_t port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
uint16_t closed_port();

// Moves this process into a network namespace of its own whose loopback
// carries multicast. Returns an empty string, or why that cannot be done here
// (not root, say), for the test to skip with.
std::string enter_multicast_namespace();

// Whether this machine's /proc/net/igmp lists `group` (dotted) as joined.
bool group_joined(const std::string &group);

// `bytes` with the sync byte at the start of every 188-byte packet: raw
// mode writes only datagrams of whole TS packets.
std::vector<uint8_t> ts_packets(std::vector<uint8_t> bytes);

// An RTP packet with payload type 33 (unless given), version 2, no CSRC.
std::vector<uint8_t> rtp_packet(uint16_t sequence, const std::vector<uint8_t> &payload,
                                uint32_t ssrc = 0x11223344, uint8_t payload_type = 33);

} // namespace testing_support
