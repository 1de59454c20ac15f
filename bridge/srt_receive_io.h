// The receive seam over SRT: each SRT message arrives as one datagram, into
// the same receive loop, datagram check and device write as UDP. The device,
// the clock, the meter and the messages are the system's, as in every
// receive mode; only the receive is SRT's, and it keeps the connection: a
// sender that leaves is waited for again, a stop ends a wait at once.
#pragma once

#include "receive_io.h"
#include "srt_connection.h"
#include "srt_stats.h"

class HealthView;

class SrtReceiveIo final : public ReceiveIo {
  public:
    // Messages of `connection` in; everything else goes through `system`.
    // `stats` is shown every SrtStats::EVERY_NS while the loop runs; with
    // the stream's analysis (`health`) the loop's timer shows it within
    // the analysis's showings, and here it is only sampled.
    SrtReceiveIo(SrtConnection &connection, ReceiveIo &system, SrtStatsView &stats,
                 HealthView *health = nullptr);
    ~SrtReceiveIo();
    SrtReceiveIo(const SrtReceiveIo &) = delete;
    SrtReceiveIo &operator=(const SrtReceiveIo &) = delete;

    int receive(int path, int capacity, int64_t wait_until_ns, std::span<Datagram> batch,
                int &count) override;
    int wait_for_any(int paths, int64_t deadline_ns, bool (&ready)[MAX_PATHS]) override;
    int64_t monotonic_ns() override { return system_.monotonic_ns(); }
    void sleep_until(int64_t deadline_ns) override { system_.sleep_until(deadline_ns); }
    ssize_t write_device(const uint8_t *bytes, size_t length) override {
        return system_.write_device(bytes, length);
    }
    bool count_written(uint32_t bytes) override { return system_.count_written(bytes); }
    MessageSink &messages() override { return system_.messages(); }
    bool stops_without_datagram() const override { return true; }

    // The counters are read this often, so that a connection that breaks
    // leaves its last counters for the display.
    static constexpr int64_t SAMPLE_EVERY_NS = 200000000;
    // The library's largest live message, and room for it.
    static constexpr int MESSAGE_CAPACITY = 1500;

  private:
    bool wait_readable(SRTSOCKET socket, int64_t until_ns);
    void show_stats_when_due();
    void show_before_drop();

    SrtConnection &connection_;
    ReceiveIo &system_;
    SrtStatsView &stats_;
    HealthView *health_;
    int epoll_ = -1;
    SRTSOCKET watched_ = SRT_INVALID_SOCK;
    int64_t next_stats_ns_ = 0;
    int64_t next_sample_ns_ = 0;
    uint8_t buffers_[BATCH][MESSAGE_CAPACITY];
};
