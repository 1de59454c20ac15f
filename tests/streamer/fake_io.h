// A scripted stand-in for the system: records every datagram and pause, runs
// a clock that only moves when told, and answers sends, sleeps and random
// draws from scripts.
#pragma once

#include "streamer_io.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct SentDatagram {
    int socket;
    int pieces;
    std::vector<uint8_t> bytes;
};

class FakeIo final : public StreamerIo {
  public:
    int send_datagram(int socket, const iovec *pieces, int count) override;
    int64_t monotonic_ns() override { return now_ns; }
    int sleep_until(int64_t deadline_ns) override;
    void sleep_seconds(unsigned seconds) override {
        waits_seconds.push_back(seconds);
        now_ns += static_cast<int64_t>(seconds) * 1000000000;
    }
    long draw_random() override;
    uint32_t wall_clock_seconds() override { return wall_clock; }
    unsigned interface_index(const char *name) override;
    int send_on_interface(int socket, const char *name, bool bind_device, bool multicast) override;

    // Datagrams of `socket` only.
    std::vector<SentDatagram> sent_on(int socket) const;

    // Scripts: consumed front first; when empty, sends succeed, sleeps
    // succeed and draws are 0x7FFFFFFF (never below a threshold).
    std::deque<int> send_errors;
    // Once the script is used up, every send fails with this while non-zero.
    int failing_sends = 0;
    int send_attempts = 0; // failed ones included
    std::deque<long> random_values;
    // The sleep after this many successful ones fails with `sleep_error`;
    // a test stops an endless playback this way.
    int sleeps_before_failure = -1;
    int sleep_error = 0;

    // A sleep moves the clock to its deadline plus this much.
    int64_t wake_latency_ns = 0;
    int64_t now_ns = 1000000000;
    uint32_t wall_clock = 0x12345678;

    // What interface_index answers (0: no such interface), and what each
    // send_on_interface call asked.
    unsigned interface_index_now = 3;
    struct InterfaceCall {
        int socket;
        std::string name;
        bool bind_device;
        bool multicast;
        bool operator==(const InterfaceCall &) const = default;
    };
    std::vector<InterfaceCall> interface_calls;
    std::vector<int64_t> interface_lookups; // when interface_index was asked

    std::vector<SentDatagram> sent;
    std::vector<int64_t> deadlines;
    std::vector<unsigned> waits_seconds;
};

// Splits payloads into packets of `packet_size` bytes, after skipping
// `header_size` bytes of every datagram.
std::vector<std::vector<uint8_t>> packets_of(const std::vector<SentDatagram> &datagrams,
                                             size_t header_size, size_t packet_size);
