// One way through impair_relay's damaged network (a leg out, or the way
// back): its network model, delay, outages, log, and the datagrams waiting
// for their time to leave. All the relay's queues share one budget, so that a
// flood or a long delay cannot grow the relay without bound.
#pragma once

#include "impairment.h"
#include "relay_options.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <netinet/in.h>
#include <vector>

using RelayClock = std::chrono::steady_clock;

struct Pending {
    RelayClock::time_point due;
    int stream; // 0 media, 1 column FEC (+2), 2 row FEC (+4)
    std::vector<uint8_t> bytes;
};

// The bytes that the relay's queues hold together, each datagram counted
// with a share for its queue entry and its allocation (so that a flood of
// empty datagrams is bounded too).
class QueueBudget {
  public:
    static constexpr size_t ENTRY_BYTES = 128;

    explicit QueueBudget(size_t limit_bytes) : limit_(limit_bytes) {}
    // Whether a datagram of `length` bytes may wait as well; if so it counts
    // until it is given back.
    bool take(size_t length);
    void give_back(size_t length) { held_ -= length + ENTRY_BYTES; }

  private:
    size_t limit_;
    size_t held_ = 0;
};

struct Leg {
    Leg(const ImpairmentSettings &impairment, const std::vector<Outage> &outages_of, uint32_t delay,
        uint32_t jitter, in_addr to, uint16_t to_port, FILE *log_file, QueueBudget &budget_of);

    // A datagram that reached this leg, `since_first` after the first media
    // datagram: through the outages and the network model into the queue.
    void arrive(Datagram datagram, RelayClock::duration since_first, RelayClock::time_point now);
    // The stream has ended: what the network model holds back is queued.
    void flush(RelayClock::time_point now);

    Impairer impairer;
    const std::vector<Outage> &outages;
    uint32_t delay_ms;
    uint32_t jitter_ms;
    SplitMix64 jitter_random;
    FILE *log;
    QueueBudget &budget;
    int fd = -1; // the socket it sends from
    in_addr address;
    uint16_t port;
    std::deque<Pending> queue;
    RelayClock::time_point last_due{};
    std::vector<ImpairmentEvent> events;
    std::vector<Datagram> send;
    uint64_t outage_dropped = 0;
    uint64_t overflow = 0;    // dropped for the queue budget
    long first_sequence = -1; // of its first datagram, before any impairment
    bool seen_any = false;

  private:
    bool in_outage(RelayClock::duration since_first) const;
    void write_events();
    void queue_send(RelayClock::time_point now);
};
