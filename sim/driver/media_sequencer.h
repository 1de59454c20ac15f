// The simulated driver's receive buffer for one RTP media stream: packets are
// put back into sequence order and handed on; a missing packet is waited for
// within a bounded number of packets and a bounded time, then given up.
// Packets rebuilt from FEC can be filled into the gaps while they are waited for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace boardsim {

struct SequencerCounters {
    uint32_t dropped = 0;          // packets that did not arrive (recovered or lost)
    uint32_t dropped_events = 0;   // runs of such packets
    uint32_t dropped_maxburst = 0; // longest run
    uint32_t reordered = 0;
    uint32_t duplicated = 0;
    uint32_t recovered = 0;
    uint32_t lost = 0;
};

struct SequencerLimits {
    uint32_t hold_packets = 64; // a gap is given up when more packets than this wait behind it
    uint64_t hold_ms = 50;      // ... or when the first of them has waited this long
    // A gap counts as a loss (for repairs) only once more packets than this
    // came after it, or when it is about to be given up: a packet that is
    // merely late is not rebuilt ahead of its own arrival.
    uint32_t reorder_packets = 0;
};

class MediaSequencer {
  public:
    static constexpr size_t SLOTS = 512;
    static constexpr size_t MAX_PAYLOAD = 2048;

    class Sink {
      public:
        virtual ~Sink() = default;
        virtual void deliver(const uint8_t *payload, size_t length) = 0;
    };

    MediaSequencer(Sink &sink, SequencerLimits limits);

    // A received media packet with its RTP timestamp.
    void on_packet(uint16_t sequence, const uint8_t *payload, size_t length, uint64_t now_ms,
                   uint32_t timestamp = 0);
    // A packet rebuilt from FEC; ignored unless it is still waited for.
    bool on_recovered(uint16_t sequence, const uint8_t *payload, size_t length,
                      uint32_t timestamp = 0);
    // Around a round of repairs: what they fill in is handed on at the end, so
    // that no gap is given up halfway through a round that could fill it.
    void begin_repairs() { ++repair_depth_; }
    void end_repairs();
    // Gives up gaps that have waited too long.
    void on_tick(uint64_t now_ms);
    // Hands on everything still buffered (gaps are given up): the stream ends.
    void flush();
    // A new stream (new sender): everything buffered is handed on first.
    void restart();

    void set_limits(SequencerLimits limits) { limits_ = limits; }
    // `rescue(context)` gets one last chance to fill the gaps before the
    // buffer gives one up. A plain function: the simulator has no RTTI, and
    // its tests check virtual calls against it.
    using Rescue = void (*)(void *context);
    void set_rescuer(Rescue rescue, void *context) {
        rescue_ = rescue;
        rescue_context_ = context;
    }
    const SequencerCounters &counters() const { return counters_; }
    void clear_counters() { counters_ = {}; }

    // For FEC repair:
    // whether `sequence` is held (received or recovered) and not yet handed on;
    bool holds(uint16_t sequence) const;
    // the payload of a packet held or handed on, until its slot is reused (a
    // row or column may protect packets that were handed on before the loss);
    const uint8_t *payload_of(uint16_t sequence, size_t &length) const;
    // the RTP timestamp of such a packet (false when its payload is gone too);
    bool timestamp_of(uint16_t sequence, uint32_t &timestamp) const;
    // whether `sequence` is a known gap: missing, with a later packet received;
    bool waits_for(uint16_t sequence) const;
    // Whether `sequence` may still be filled in: ahead of what was handed on,
    // within reach of the buffer, and not held. FEC announces packets beyond
    // the highest received (a lost tail of the stream) that a gap cannot show.
    bool can_take(uint16_t sequence) const;
    // whether `sequence` lies behind the head: handed on or given up;
    bool handed_on(uint16_t sequence) const;
    // whether `sequence` is a known gap that is taken for a loss (see
    // SequencerLimits::reorder_packets);
    bool overdue(uint16_t sequence) const;
    // whether a gap holds packets back.
    bool has_gap() const { return held_ > 0; }

  private:
    enum class SlotState : uint8_t { empty, received, recovered, released, given_up };
    struct Slot {
        SlotState state = SlotState::empty;
        uint16_t sequence = 0;
        uint32_t length = 0;
        uint32_t timestamp = 0;
        bool rebuilt = false; // filled in from FEC, not received
    };
    Slot &slot(uint16_t sequence) { return slots_[sequence % SLOTS]; }
    const Slot &slot(uint16_t sequence) const { return slots_[sequence % SLOTS]; }
    uint8_t *data(uint16_t sequence) { return &storage_[(sequence % SLOTS) * MAX_PAYLOAD]; }
    const uint8_t *data(uint16_t sequence) const {
        return &storage_[(sequence % SLOTS) * MAX_PAYLOAD];
    }
    void store(uint16_t sequence, const uint8_t *payload, size_t length, uint32_t timestamp,
               SlotState state);
    void release_ready(uint64_t now_ms, bool give_up_all);
    void release_head();
    void count_missing(uint32_t count);
    uint16_t distance_from_head(uint16_t sequence) const {
        return static_cast<uint16_t>(sequence - head_);
    }

    Sink &sink_;
    SequencerLimits limits_;
    std::vector<Slot> slots_;
    std::vector<uint8_t> storage_;
    bool started_ = false;
    uint16_t head_ = 0;    // next sequence number to hand on
    uint16_t highest_ = 0; // highest sequence number received
    uint32_t held_ = 0;    // received or recovered, not yet handed on
    uint64_t last_now_ms_ = 0;
    bool gap_waiting_ = false;
    uint64_t gap_since_ms_ = 0;
    uint32_t current_burst_ = 0;
    Rescue rescue_ = nullptr;
    void *rescue_context_ = nullptr;
    bool rescuing_ = false;
    bool rescue_all_ = false;
    int repair_depth_ = 0;
    SequencerCounters counters_;
};

} // namespace boardsim
