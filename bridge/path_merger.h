// Merging two copies of one RTP stream that arrive over two networks: each
// sequence number goes on once, in order. A copy that comes ahead of a gap
// waits at most the skew window for the other network to fill the gap; what
// neither brings in time is given up. A copy far from the stream is not
// believed on its own (anyone can send one): a gap of more than one number
// is given up, and a jump followed, only once the stream confirms it, by the
// next number or by the same number on the other path. No system calls and
// no clock of its own: the caller passes the time, so tests drive it with a
// fake one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PathCounters {
    uint64_t received = 0; // copies this path brought
    uint64_t missing = 0;  // gaps in this path's own sequence
    // Copies that came after their sequence number had gone on: late when it
    // was given up, or delivered more than the skew window before; else a
    // duplicate (the slower path's copy, or a second copy of a waiting one).
    uint64_t late = 0;
    uint64_t duplicates = 0;
    // Copies far from the stream that nothing confirmed: never delivered,
    // and no number given up for them.
    uint64_t stray = 0;
};

struct MergedCounters {
    uint64_t delivered = 0;
    uint64_t lost = 0; // given up: neither path brought it within the window
};

// Where the merged stream goes. Returns false to stop the merge (a failed
// device write): what is still waiting stays.
class MergeOutput {
  public:
    virtual bool deliver(const uint8_t *datagram, int length) = 0;

  protected:
    ~MergeOutput() = default;
};

class PathMerger {
  public:
    static constexpr int PATHS = 2;
    // Sequence numbers that can wait at once; a copy further ahead than this
    // means the sender has jumped, and once the stream confirms it the merge
    // starts again there.
    static constexpr int WINDOW = 16384;
    // Copies that wait for a gap at most: all but the next number's slot.
    static constexpr int MOST_HELD = WINDOW - 1;

    // `skew_us`: how long a copy waits for earlier sequence numbers.
    explicit PathMerger(int64_t skew_us);

    // One copy from `path` (0 or 1) at time `now` (microseconds, any
    // monotonic origin). Delivers what is now in order; false when the
    // output refused.
    bool arrive(int path, uint16_t sequence, const uint8_t *datagram, int length, int64_t now,
                MergeOutput &output);
    // Gives up the gaps before copies that have waited their window out.
    bool expire(int64_t now, MergeOutput &output);
    // The stream has stopped: everything waiting goes out, gaps given up,
    // and each path's missing count takes in the sequence numbers it never
    // brought up to the end of the merged stream. Copies that waited out
    // their window unconfirmed are dropped as stray.
    bool finish(MergeOutput &output);
    // finish(), then the next copy starts the merge afresh (a new source).
    bool start_again(MergeOutput &output);

    // When expire() next has something to do; INT64_MAX when nothing waits.
    int64_t next_deadline() const { return next_deadline_; }
    const PathCounters &path(int index) const { return paths_[index].counters; }
    const MergedCounters &merged() const { return merged_; }
    // Copies waiting now; times the merge started again.
    int held() const { return held_count_; }
    uint64_t restarts() const { return restarts_; }

  private:
    struct Slot {
        std::vector<uint8_t> bytes;
        int64_t arrived = 0;
        int64_t deadline = 0;
        uint64_t passed = 0; // numbers gone on (delivered or lost) when it came
        uint16_t sequence = 0;
        uint8_t path = 0;
        bool held = false;
        bool confirmed = false; // the next number, or this one from the other path, came
        bool lingering = false; // its window ended unconfirmed: it gives up nothing
    };
    // A copy beyond the window, or behind it after the resync time: the jump
    // that the next copy may confirm.
    struct Jump {
        std::vector<uint8_t> bytes;
        uint16_t sequence = 0;
        int path = 0;
        bool held = false;
    };
    struct PathState {
        PathCounters counters;
        // One bit per sequence number this path brought and whose missing
        // count is not settled yet.
        std::vector<uint64_t> brought = std::vector<uint64_t>(65536 / 64);
    };

    Slot &slot(uint16_t sequence) { return slots_[sequence % WINDOW]; }
    bool was_delivered(uint16_t sequence) const;
    void mark(uint16_t sequence, bool delivered, int64_t at_us);
    void count_old_copy(PathCounters &counters, uint16_t sequence) const;
    bool deliver_now(uint16_t sequence, const uint8_t *datagram, int length, int64_t arrived_us,
                     MergeOutput &output);
    // Releases everything up to `last` (inclusive), gaps given up, then what
    // follows in order.
    bool release_through(uint16_t last, MergeOutput &output);
    bool release_in_order(MergeOutput &output);
    void restart_at(uint16_t sequence);
    void update_deadline();
    bool take(int path, uint16_t sequence, const uint8_t *datagram, int length,
              MergeOutput &output);
    void hold(int path, uint16_t sequence, const uint8_t *datagram, int length, int ahead);
    bool confirm(uint16_t sequence, MergeOutput &output);
    bool consider_jump(int path, uint16_t sequence, const uint8_t *datagram, int length,
                       MergeOutput &output);
    bool live(uint16_t sequence) const;
    void push_due(uint16_t sequence);
    void drop_lingering();
    void drop_stray(Slot &waiting);
    void passed_one();
    void settle_through(uint16_t end);
    void set_brought(int path, uint16_t sequence, bool brought);

    int64_t skew_us_;
    int64_t resync_after_us_;
    bool started_ = false;
    uint16_t next_ = 0; // the next sequence number the output takes
    // The oldest number gone on whose missing counts are not settled: a
    // path's copy may still come late, and then it did not miss it.
    uint16_t unsettled_ = 0;
    int held_span_ = 0;  // slots from next_ up to the furthest waiting copy
    int held_count_ = 0; // copies waiting
    int64_t next_deadline_ = INT64_MAX;
    int64_t last_accepted_ = 0; // when a copy last went into the merge
    int64_t now_ = 0;
    uint64_t restarts_ = 0;
    std::vector<Slot> slots_;
    std::vector<uint64_t> delivered_bits_; // one bit per sequence number behind next_
    std::vector<uint16_t> retired_ms_;     // when each went on, milliseconds modulo 65536
    // The held copies' numbers in the order they came, which is the order
    // of their deadlines: a ring of due_count_ entries from due_head_.
    std::vector<uint16_t> due_;
    int64_t last_deadline_ = INT64_MIN; // of the last copy held
    size_t due_head_ = 0;
    size_t due_count_ = 0;
    Jump jump_;
    PathState paths_[PATHS];
    MergedCounters merged_;
};
