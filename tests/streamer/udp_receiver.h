// A UDP receiver on 127.0.0.1 for end-to-end tests of the sender.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

class UdpReceiver {
  public:
    // Binds a free port, or `port` when it is not 0 (check bound()).
    explicit UdpReceiver(uint16_t port = 0);
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver &) = delete;
    UdpReceiver &operator=(const UdpReceiver &) = delete;

    bool bound() const { return port_ != 0; }
    uint16_t port() const { return port_; }

    // Collects datagrams until `count` have arrived, nothing has come for
    // `idle`, or `limit` has passed. With `arrivals`, when each arrived, in
    // seconds of the kernel's receive timestamp.
    std::vector<std::vector<uint8_t>> receive(size_t count, std::chrono::milliseconds idle,
                                              std::chrono::milliseconds limit,
                                              std::vector<double> *arrivals = nullptr);

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
uint16_t closed_port();
