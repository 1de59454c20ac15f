// The stream-health analysis beside a feed: the bytes the device took, in
// writes of any length, cut into TS packets and handed to TsHealth with their
// time. The packet size (188 or 204) is told from the sync bytes at the
// start, as the device's packets are counted from the first byte written.
#pragma once

#include "payload_delivery.h"
#include "ts_health.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class HealthTap final : public PayloadTap {
  public:
    // Enough for five packets of either size, whose sync bytes tell the size.
    static constexpr size_t SIZE_PROBE = 5 * TS_PACKET_SIZE_RS;

    explicit HealthTap(const TsHealthLimits &limits = {});

    // Bytes a network datagram brought, timed by its arrival (monotonic).
    void written(const uint8_t *bytes, int length, int64_t arrival_ns) override;
    // Bytes read from a file, timed by their position; `now_ns` is only
    // when they came, for the time since the last packet.
    void written_file(const uint8_t *bytes, size_t length, int64_t now_ns);
    // Time passes with nothing written (a network input only).
    void tick(int64_t now_ns);
    // At the end: bytes held while the size was not yet told are analysed.
    void finish();

    TsHealth &health() { return *health_; }
    const TsHealthCounters &counters() const { return health_->counters(); }
    // 0 until told.
    int packet_size() const { return size_; }
    uint64_t bytes() const { return bytes_; }
    // When the last bytes came (monotonic); -1 before any.
    int64_t last_input_ns() const { return last_input_ns_; }

  private:
    void take(const uint8_t *bytes, size_t length);
    void cut(const uint8_t *bytes, size_t length);
    void analyse(const uint8_t *bytes, size_t length);

    std::unique_ptr<TsHealth> health_; // large: on the heap, once
    bool file_ = false;
    int64_t arrival_ns_ = 0;
    int64_t last_input_ns_ = -1;
    uint64_t bytes_ = 0;
    int size_ = 0;
    // Before the size is told: the first bytes. After: a packet cut by the
    // end of a write, completed by the next.
    uint8_t held_[SIZE_PROBE] = {};
    size_t held_count_ = 0;
};

// The packet size of a stream starting with `bytes`: 188 or 204 when every
// packet start of that spacing within them holds the sync byte (188 first),
// otherwise 188, the device's own.
int tell_packet_size(const uint8_t *bytes, size_t length);
