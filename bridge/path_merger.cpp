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

// Held copies' deadlines in arrival order; twice the most that can wait, so
// that dropping the entries of copies gone leaves room for as many again.
constexpr size_t DUE_CAPACITY = 2 * PathMerger::WINDOW;

// How long after a number has gone on a path's copy of it may come, late,
// and still not count as missing from the path: as many numbers again.
constexpr int SETTLE_AFTER = PathMerger::WINDOW;

// The longest datagram the receive takes.
constexpr size_t JUMP_CAPACITY = 2048;

} // namespace

PathMerger::PathMerger(int64_t skew_us)
    : skew_us_(skew_us), resync_after_us_(std::max(RESYNC_FLOOR_US, 2 * skew_us)), slots_(WINDOW),
      delivered_bits_(65536 / 64), retired_ms_(65536), due_(DUE_CAPACITY) {
    // A jump's copy is taken into this buffer, allocated now.
    jump_.bytes.reserve(JUMP_CAPACITY);
}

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
    passed_one();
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
                         waiting.arrived, output))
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
                             waiting.arrived, output))
                return false;
        } else {
            mark(next_, false, now_);
            ++merged_.lost;
            next_ = static_cast<uint16_t>(next_ + 1);
            passed_one();
            if (held_span_ > 0)
                --held_span_;
        }
    }
    return release_in_order(output);
}

// An entry stands for a copy still waiting for its window to end. A number
// is held again only after 65536 others have gone on, long after its entry
// has been dropped.
bool PathMerger::live(uint16_t sequence) const {
    const Slot &waiting = slots_[sequence % WINDOW];
    return waiting.held && !waiting.lingering && waiting.sequence == sequence;
}

void PathMerger::push_due(uint16_t sequence) {
    if (due_count_ == DUE_CAPACITY) {
        // Only entries of copies gone make it full: keep the others, in order.
        size_t kept = 0;
        for (size_t i = 0; i < due_count_; ++i) {
            const uint16_t due = due_[(due_head_ + i) % DUE_CAPACITY];
            if (live(due))
                due_[(due_head_ + kept++) % DUE_CAPACITY] = due;
        }
        due_count_ = kept;
    }
    due_[(due_head_ + due_count_++) % DUE_CAPACITY] = sequence;
}

// The front entry that still stands is the next deadline: each entry is
// looked at once when it is dropped, whatever the number of copies waiting.
void PathMerger::update_deadline() {
    while (due_count_ > 0 && !live(due_[due_head_])) {
        due_head_ = (due_head_ + 1) % DUE_CAPACITY;
        --due_count_;
    }
    next_deadline_ = due_count_ > 0 ? slot(due_[due_head_]).deadline : INT64_MAX;
}

void PathMerger::restart_at(uint16_t sequence) {
    next_ = sequence;
    unsettled_ = sequence;
    for (PathState &state : paths_)
        std::fill(state.brought.begin(), state.brought.end(), 0);
}

void PathMerger::set_brought(int path, uint16_t sequence, bool brought) {
    uint64_t &word = paths_[path].brought[sequence / 64];
    const uint64_t bit = uint64_t{1} << (sequence % 64);
    word = brought ? word | bit : word & ~bit;
}

// Each path missed a number gone on that it never brought, counted once
// its late copy can no longer come.
void PathMerger::settle_through(uint16_t end) {
    for (; unsettled_ != end; unsettled_ = static_cast<uint16_t>(unsettled_ + 1))
        for (int path = 0; path < PATHS; ++path) {
            const uint64_t word = paths_[path].brought[unsettled_ / 64];
            if ((word >> (unsettled_ % 64) & 1) == 0)
                ++paths_[path].counters.missing;
            set_brought(path, unsettled_, false);
        }
}

void PathMerger::passed_one() {
    if (sequence_distance(unsettled_, next_) > SETTLE_AFTER)
        settle_through(static_cast<uint16_t>(unsettled_ + 1));
}

bool PathMerger::arrive(int path, uint16_t sequence, const uint8_t *datagram, int length,
                        int64_t now, MergeOutput &output) {
    now_ = std::max(now_, now);
    ++paths_[path].counters.received;
    if (!started_) {
        started_ = true;
        restart_at(sequence);
    }
    const int ahead = sequence_distance(next_, sequence);
    // A copy too far ahead may mean the sender jumped; nothing but old copies
    // for a long time, that it started again lower down. Either way the
    // merge follows it once the stream confirms it.
    const bool ok = ahead >= WINDOW || (ahead < 0 && now_ - last_accepted_ > resync_after_us_)
                        ? consider_jump(path, sequence, datagram, length, output)
                        : take(path, sequence, datagram, length, output);
    update_deadline();
    return ok;
}

// RFC 3550's rule for a sequence jump: the jump is believed when the next
// packet follows it. Here the same number on the other path believes it too.
bool PathMerger::consider_jump(int path, uint16_t sequence, const uint8_t *datagram, int length,
                               MergeOutput &output) {
    const bool follows = jump_.held && (sequence == static_cast<uint16_t>(jump_.sequence + 1) ||
                                        (sequence == jump_.sequence && path != jump_.path));
    if (!follows) {
        if (jump_.held)
            ++paths_[jump_.path].counters.stray;
        jump_.bytes.assign(datagram, datagram + length);
        jump_.sequence = sequence;
        jump_.path = path;
        jump_.held = true;
        return true;
    }
    jump_.held = false;
    if (!finish(output))
        return false;
    ++restarts_;
    restart_at(jump_.sequence);
    if (!take(jump_.path, jump_.sequence, jump_.bytes.data(), static_cast<int>(jump_.bytes.size()),
              output))
        return false;
    return take(path, sequence, datagram, length, output);
}

bool PathMerger::take(int path, uint16_t sequence, const uint8_t *datagram, int length,
                      MergeOutput &output) {
    PathState &state = paths_[path];
    const int ahead = sequence_distance(next_, sequence);
    if (sequence_distance(unsettled_, sequence) >= 0)
        set_brought(path, sequence, true);
    if (ahead < 0) {
        count_old_copy(state.counters, sequence);
        return true;
    }
    Slot &place = slot(sequence);
    if (ahead > 0 && place.held) {
        ++state.counters.duplicates;
        // The same number on both paths: the stream is there.
        return place.path == path || confirm(sequence, output);
    }
    last_accepted_ = now_;
    if (ahead == 0)
        return deliver_now(sequence, datagram, length, now_, output) && release_in_order(output);
    hold(path, sequence, datagram, length, ahead);
    // A copy confirms the one before it, and is confirmed by the one after
    // it when that came first.
    if (ahead + 1 < WINDOW && slot(static_cast<uint16_t>(sequence + 1)).held)
        place.confirmed = true;
    return ahead == 1 || !slot(static_cast<uint16_t>(sequence - 1)).held ||
           confirm(static_cast<uint16_t>(sequence - 1), output);
}

void PathMerger::hold(int path, uint16_t sequence, const uint8_t *datagram, int length, int ahead) {
    Slot &place = slot(sequence);
    // Ahead of a gap: a copy of its own, as the receive buffer is reused.
    place.bytes.assign(datagram, datagram + length);
    place.arrived = now_;
    // Never before an earlier copy's: the deadlines stay in arrival order
    // even when the two paths' arrival times interleave.
    place.deadline = std::max(now_ + skew_us_, last_deadline_);
    last_deadline_ = place.deadline;
    place.sequence = sequence;
    place.path = static_cast<uint8_t>(path);
    place.held = true;
    place.confirmed = false;
    place.lingering = false;
    place.passed = merged_.delivered + merged_.lost;
    ++held_count_;
    held_span_ = std::max(held_span_, ahead + 1);
    push_due(sequence);
}

bool PathMerger::confirm(uint16_t sequence, MergeOutput &output) {
    Slot &waiting = slot(sequence);
    waiting.confirmed = true;
    // Its window is over already: its gaps are given up now.
    return !waiting.lingering || release_through(sequence, output);
}

bool PathMerger::expire(int64_t now, MergeOutput &output) {
    if (now < next_deadline_)
        return true;
    now_ = std::max(now_, now);
    bool ok = true;
    // In arrival order: each copy whose window is over gives up the gaps
    // before it, if the stream confirmed it or only the next number is
    // missing. Otherwise it is stray if the stream went on below it in the
    // meantime; if the stream stood still (a sparse one, or its end), it
    // lingers until the next number confirms it or the stream reaches it.
    while (ok && due_count_ > 0) {
        const uint16_t sequence = due_[due_head_];
        Slot &waiting = slot(sequence);
        const bool standing = live(sequence);
        if (standing && waiting.deadline > now)
            break;
        due_head_ = (due_head_ + 1) % DUE_CAPACITY;
        --due_count_;
        if (!standing)
            continue;
        if (waiting.confirmed || sequence_distance(next_, sequence) == 1)
            ok = release_through(sequence, output);
        else if (merged_.delivered + merged_.lost != waiting.passed)
            drop_stray(waiting); // the stream went on below it meanwhile
        else
            waiting.lingering = true;
    }
    update_deadline();
    return ok;
}

// Copies that waited out their window unconfirmed stand for nothing the
// stream brought: they go nowhere, and give up nothing.
void PathMerger::drop_lingering() {
    int furthest = -1;
    for (int offset = 0, seen = 0; offset < held_span_ && seen < held_count_; ++offset) {
        Slot &waiting = slot(static_cast<uint16_t>(next_ + offset));
        if (!waiting.held)
            continue;
        ++seen;
        if (!waiting.lingering) {
            furthest = offset;
            continue;
        }
        drop_stray(waiting);
        --seen;
    }
    held_span_ = furthest + 1;
}

// A held copy that nothing confirmed: it was not the stream's.
void PathMerger::drop_stray(Slot &waiting) {
    waiting.held = false;
    --held_count_;
    ++paths_[waiting.path].counters.stray;
    set_brought(waiting.path, waiting.sequence, false);
}

bool PathMerger::finish(MergeOutput &output) {
    drop_lingering();
    if (jump_.held) {
        jump_.held = false;
        ++paths_[jump_.path].counters.stray;
    }
    bool ok = true;
    if (held_count_ > 0)
        ok = release_through(static_cast<uint16_t>(next_ + held_span_ - 1), output);
    held_span_ = 0;
    due_count_ = 0;
    next_deadline_ = INT64_MAX;
    if (started_)
        settle_through(next_);
    return ok;
}

bool PathMerger::start_again(MergeOutput &output) {
    const bool ok = finish(output);
    started_ = false;
    ++restarts_;
    return ok;
}
