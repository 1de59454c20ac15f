// What a damaged network does to a stream of datagrams, decided datagram by
// datagram from a seed so that every run with the same seed and the same
// arrivals does the same thing: loss (every N-th, Bernoulli, Gilbert-Elliott
// bursts), duplication and reordering. Timing (delay, jitter) is the relay's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct ImpairmentSettings {
    uint64_t seed = 1;
    uint32_t drop_every = 0;  // drop the N-th, 2N-th, ... datagram; 0: never
    double loss = 0.0;        // Bernoulli loss probability, 0..1
    bool burst = false;       // Gilbert-Elliott loss on top
    double burst_enter = 0.0; // probability to go from the good to the bad state
    double burst_leave = 1.0; // probability to go from the bad to the good state
    uint32_t burst_max = 0;   // the bad state ends after this many losses; 0: no cap
    double duplicate = 0.0;   // probability to send a datagram twice
    double reorder = 0.0;     // probability to hold a datagram back
    uint32_t reorder_places = 0;
};

// Small, fast and the same on every platform (unlike the standard
// distributions), so a seed means the same run on the board and on a PC.
class SplitMix64 {
  public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  private:
    uint64_t state_;
};

struct Datagram {
    uint64_t index = 0; // arrival order, from 1
    uint16_t sequence = 0;
    bool rtp = false; // sequence is an RTP sequence number
    std::vector<uint8_t> bytes;
};

enum class ImpairmentAction { drop, duplicate, move };

struct ImpairmentEvent {
    ImpairmentAction action;
    uint64_t index;
    uint16_t sequence;
    bool rtp;
    uint32_t places; // for move: how many datagrams went ahead of it
};

struct ImpairmentTotals {
    uint64_t received = 0;
    uint64_t sent = 0;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t moved = 0;
};

// "drop 1234", "dup 1240", "move 1250 3"; "#17" for a datagram without RTP.
std::string format_event(const ImpairmentEvent &event);

class Impairer {
  public:
    static constexpr size_t MAX_HELD = 256;

    explicit Impairer(const ImpairmentSettings &settings);

    // One arriving datagram: appends what is to be sent now, in order, to
    // `send` and what was done to `events`.
    void arrive(Datagram datagram, std::vector<Datagram> &send,
                std::vector<ImpairmentEvent> &events);
    // The stream has ended: held datagrams go out.
    void flush(std::vector<Datagram> &send, std::vector<ImpairmentEvent> &events);

    const ImpairmentTotals &totals() const { return totals_; }
    bool holds_any() const { return !held_.empty(); }

  private:
    struct Held {
        Datagram datagram;
        uint32_t remaining;
        uint32_t passed;
    };
    bool lose(uint64_t index);
    void emit(Datagram datagram, std::vector<Datagram> &send, std::vector<ImpairmentEvent> &events);
    void release(Held &held, std::vector<Datagram> &send, std::vector<ImpairmentEvent> &events);

    ImpairmentSettings settings_;
    SplitMix64 random_;
    bool bad_state_ = false;
    uint32_t bad_run_ = 0;
    std::deque<Held> held_;
    ImpairmentTotals totals_;
};

// Parses "P_ENTER:P_LEAVE" percentages and "PCT:K"; false on malformed text.
bool parse_percent(const char *text, double &fraction);
bool parse_percent_pair(const char *text, double &first, double &second);
bool parse_percent_places(const char *text, double &fraction, uint32_t &places);

// Where the RTP payload starts and how long it is (CSRCs, extension and
// padding taken off); false when the datagram is not RTP version 2.
bool rtp_payload_span(const uint8_t *datagram, size_t length, size_t &offset,
                      size_t &payload_length);
