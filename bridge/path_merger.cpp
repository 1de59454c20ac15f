// The two-network merge by RTP sequence number.
#include "path_merger.h"

#include <algorithm>

namespace {

// Distance from `from` to `to` in the 16-bit sequence space, -32768..32767.
int sequence_distance(uint16_t from, uint16_t to) {
    return static_cast<int16_t>(static_cast<uint16_t>(to - from));
}

// A sender that starts again lower down brings only old copies; after this
// long without one copy taken, the merge follows it instead of discarding
// the stream for good.
constexpr int64_t RESYNC_FLOOR_US = 2000000;

} // namespace

PathMerger::PathMerger(int64_t skew_us)
    : skew_us_(skew_us), resync_after_us_(std::max(RESYNC_FLOOR_US, 2 * skew_us)), slots_(WINDOW),
      delivered_bits_(65536 / 64), retired_ms_(65536) {}

bool PathMerger::was_delivered(uint16_t sequence) const {
    return (delivered_bits_[sequence / 64] >> (sequence % 64) & 1) != 0;
}

void PathMerger::mark(uint16_t sequence, bool delivered, int64_t at_us) {
    const uint64_t bit = uint64_t{1} << (sequence % 64);
    if (delivered)
        delivered_bits_[sequence / 64] |= bit;
    else
        delivered_bits_[sequence / 64] &= ~bit;
    retired_ms_[sequence] = static_cast<uint16_t>(at_us / 1000);
}

void PathMerger::count_old_copy(PathCounters &counters, uint16_t sequence) const {
    // Counted from when the delivered copy arrived, not from when it left:
    // a copy held back for a gap leaves up to the window later, and the other
    // path's copy of it is no less late for that. Signed: a copy that came
    // before the one delivered, but is handled after it, is a duplicate.
    const auto since_ms =
        static_cast<int16_t>(static_cast<uint16_t>(now_ / 1000) - retired_ms_[sequence]);
    if (was_delivered(sequence) && since_ms <= skew_us_ / 1000)
        ++counters.duplicates;
    else
        ++counters.late;
}

bool PathMerger::deliver_now(uint16_t sequence, const uint8_t *datagram, int length,
                             int64_t arrived_us, MergeOutput &output) {
    mark(sequence, true, arrived_us);
    ++merged_.delivered;
    next_ = static_cast<uint16_t>(sequence + 1);
    if (held_span_ > 0)
        --held_span_;
    return output.deliver(datagram, length);
}

bool PathMerger::release_in_order(MergeOutput &output) {
    while (held_count_ > 0) {
        Slot &waiting = slot(next_);
        if (!waiting.held)
            break;
        waiting.held = false;
        --held_count_;
        if (!deliver_now(next_, waiting.bytes.data(), static_cast<int>(waiting.bytes.size()),
                         waiting.deadline - skew_us_, output))
            return false;
    }
    if (held_count_ == 0)
        held_span_ = 0;
    return true;
}

bool PathMerger::release_through(uint16_t last, MergeOutput &output) {
    const int count = sequence_distance(next_, last) + 1;
    for (int step = 0; step < count; ++step) {
        Slot &waiting = slot(next_);
        if (waiting.held) {
            waiting.held = false;
            --held_count_;
            if (!deliver_now(next_, waiting.bytes.data(), static_cast<int>(waiting.bytes.size()),
                             waiting.deadline - skew_us_, output))
                return false;
        } else {
            mark(next_, false, now_);
            ++merged_.lost;
            next_ = static_cast<uint16_t>(next_ + 1);
            if (held_span_ > 0)
                --held_span_;
        }
    }
    return release_in_order(output);
}

void PathMerger::update_deadline() {
    next_deadline_ = INT64_MAX;
    for (int offset = 0, seen = 0; offset < held_span_ && seen < held_count_; ++offset) {
        const Slot &waiting = slot(static_cast<uint16_t>(next_ + offset));
        if (waiting.held) {
            ++seen;
            next_deadline_ = std::min(next_deadline_, waiting.deadline);
        }
    }
}

void PathMerger::restart_at(uint16_t sequence) {
    next_ = sequence;
    for (PathState &state : paths_)
        state.expected = sequence;
}

bool PathMerger::arrive(int path, uint16_t sequence, const uint8_t *datagram, int length,
                        int64_t now, MergeOutput &output) {
    now_ = now;
    PathState &state = paths_[path];
    ++state.counters.received;
    if (!started_) {
        started_ = true;
        restart_at(sequence);
    }
    int ahead = sequence_distance(next_, sequence);
    // A copy too far ahead means the sender jumped; nothing but old copies
    // for a long time means it started again lower down. Either way the
    // merge follows it.
    if (ahead >= WINDOW || (ahead < 0 && now - last_accepted_ > resync_after_us_)) {
        if (!finish(output))
            return false;
        restart_at(sequence);
        ahead = 0;
    }
    const int own_gap = sequence_distance(state.expected, sequence);
    if (own_gap >= 0) {
        state.counters.missing += static_cast<uint64_t>(own_gap);
        state.expected = static_cast<uint16_t>(sequence + 1);
    }
    if (ahead < 0) {
        count_old_copy(state.counters, sequence);
        return true;
    }
    Slot &place = slot(sequence);
    if (ahead > 0 && place.held) {
        ++state.counters.duplicates;
        return true;
    }
    last_accepted_ = now;
    if (ahead == 0) {
        if (!deliver_now(sequence, datagram, length, now, output))
            return false;
        const bool ok = release_in_order(output);
        update_deadline();
        return ok;
    }
    // Ahead of a gap: a copy of its own, as the receive buffer is reused.
    place.bytes.assign(datagram, datagram + length);
    place.deadline = now + skew_us_;
    place.held = true;
    ++held_count_;
    held_span_ = std::max(held_span_, ahead + 1);
    next_deadline_ = std::min(next_deadline_, place.deadline);
    return true;
}

bool PathMerger::expire(int64_t now, MergeOutput &output) {
    if (now < next_deadline_)
        return true;
    now_ = now;
    // The furthest copy whose window is over: every gap before it is given up.
    int last_due = -1;
    for (int offset = 0, seen = 0; offset < held_span_ && seen < held_count_; ++offset) {
        const Slot &waiting = slot(static_cast<uint16_t>(next_ + offset));
        if (!waiting.held)
            continue;
        ++seen;
        if (waiting.deadline <= now)
            last_due = offset;
    }
    bool ok = true;
    if (last_due >= 0)
        ok = release_through(static_cast<uint16_t>(next_ + last_due), output);
    update_deadline();
    return ok;
}

bool PathMerger::finish(MergeOutput &output) {
    bool ok = true;
    if (held_count_ > 0)
        ok = release_through(static_cast<uint16_t>(next_ + held_span_ - 1), output);
    held_span_ = 0;
    next_deadline_ = INT64_MAX;
    if (started_)
        for (PathState &state : paths_) {
            const int never_brought = sequence_distance(state.expected, next_);
            if (never_brought > 0) {
                state.counters.missing += static_cast<uint64_t>(never_brought);
                state.expected = next_;
            }
        }
    return ok;
}
