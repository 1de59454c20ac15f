// Puts received media back into sequence order and counts what was lost.
#include "driver/media_sequencer.h"

#include <algorithm>
#include <cstring>

namespace boardsim {

namespace {
constexpr uint16_t BEHIND = 0x8000; // distances from here on lie behind the head
}

MediaSequencer::MediaSequencer(Sink &sink, SequencerLimits limits)
    : sink_(sink), limits_(limits), slots_(SLOTS), storage_(SLOTS * MAX_PAYLOAD) {}

bool MediaSequencer::holds(uint16_t sequence) const {
    const Slot &s = slot(sequence);
    return s.sequence == sequence &&
           (s.state == SlotState::received || s.state == SlotState::recovered);
}

const uint8_t *MediaSequencer::payload_of(uint16_t sequence, size_t &length) const {
    const Slot &s = slot(sequence);
    if (s.sequence != sequence || (!holds(sequence) && s.state != SlotState::released))
        return nullptr;
    length = s.length;
    return data(sequence);
}

bool MediaSequencer::timestamp_of(uint16_t sequence, uint32_t &timestamp) const {
    size_t length = 0;
    if (payload_of(sequence, length) == nullptr)
        return false;
    timestamp = slot(sequence).timestamp;
    return true;
}

bool MediaSequencer::waits_for(uint16_t sequence) const {
    const uint16_t highest_distance = distance_from_head(highest_);
    return started_ && highest_distance < BEHIND &&
           distance_from_head(sequence) < highest_distance && !holds(sequence);
}

bool MediaSequencer::overdue(uint16_t sequence) const {
    if (!waits_for(sequence))
        return false;
    // A rescue is for the gap about to be given up; only when that gap needs
    // another one rebuilt first does a packet that may merely be late count too.
    return static_cast<uint16_t>(highest_ - sequence) > limits_.reorder_packets ||
           (rescuing_ && (rescue_all_ || sequence == head_));
}

bool MediaSequencer::can_take(uint16_t sequence) const {
    return started_ && distance_from_head(sequence) < SLOTS / 2 && !holds(sequence);
}

bool MediaSequencer::handed_on(uint16_t sequence) const {
    return started_ && distance_from_head(sequence) >= BEHIND;
}

void MediaSequencer::store(uint16_t sequence, const uint8_t *payload, size_t length,
                           uint32_t timestamp, SlotState state) {
    Slot &s = slot(sequence);
    if (!holds(sequence))
        ++held_;
    s.sequence = sequence;
    s.state = state;
    s.rebuilt = state == SlotState::recovered;
    s.length = static_cast<uint32_t>(std::min(length, MAX_PAYLOAD));
    s.timestamp = timestamp;
    memcpy(data(sequence), payload, s.length);
}

void MediaSequencer::on_packet(uint16_t sequence, const uint8_t *payload, size_t length,
                               uint64_t now_ms, uint32_t timestamp) {
    last_now_ms_ = now_ms;
    if (!started_) {
        started_ = true;
        head_ = sequence;
        highest_ = sequence;
    }
    const uint16_t distance = distance_from_head(sequence);
    if (distance >= BEHIND) {
        // Already handed on: a second copy, or a packet that came too late
        // (given up, or rebuilt from FEC before it came).
        const Slot &s = slot(sequence);
        if (s.sequence == sequence && s.state == SlotState::released && !s.rebuilt)
            ++counters_.duplicated;
        else
            ++counters_.reordered;
        return;
    }
    if (holds(sequence)) {
        if (slot(sequence).rebuilt)
            ++counters_.reordered;
        else
            ++counters_.duplicated;
        return;
    }
    // A jump beyond the buffer: what lies more than a buffer behind it is gone.
    while (distance_from_head(sequence) >= SLOTS)
        release_head();
    const uint16_t highest_distance = distance_from_head(highest_);
    if (highest_distance < BEHIND && distance_from_head(sequence) < highest_distance)
        ++counters_.reordered;
    else
        highest_ = sequence;
    store(sequence, payload, length, timestamp, SlotState::received);
    release_ready(now_ms, false);
}

bool MediaSequencer::on_recovered(uint16_t sequence, const uint8_t *payload, size_t length,
                                  uint32_t timestamp) {
    if (!can_take(sequence))
        return false;
    const uint16_t highest_distance = distance_from_head(highest_);
    if (highest_distance >= BEHIND || distance_from_head(sequence) > highest_distance)
        highest_ = sequence;
    store(sequence, payload, length, timestamp, SlotState::recovered);
    // During a rescue the release that asked for it goes on by itself.
    if (!rescuing_ && repair_depth_ == 0)
        release_ready(last_now_ms_, false);
    return true;
}

void MediaSequencer::end_repairs() {
    if (--repair_depth_ == 0 && !rescuing_ && started_)
        release_ready(last_now_ms_, false);
}

void MediaSequencer::on_tick(uint64_t now_ms) {
    last_now_ms_ = now_ms;
    if (started_)
        release_ready(now_ms, false);
}

void MediaSequencer::flush() {
    if (started_)
        release_ready(0, true);
}

void MediaSequencer::restart() {
    flush();
    // The next stream numbers afresh: what this one handed on must not be
    // taken for its packets, neither as duplicates nor for repairs.
    for (Slot &s : slots_)
        s.state = SlotState::empty;
    started_ = false;
    gap_waiting_ = false;
    current_burst_ = 0;
}

void MediaSequencer::release_ready(uint64_t now_ms, bool give_up_all) {
    for (;;) {
        if (holds(head_)) {
            gap_waiting_ = false;
            release_head();
            continue;
        }
        if (held_ == 0)
            return; // nothing waits behind the missing head
        if (!gap_waiting_) {
            gap_waiting_ = true;
            gap_since_ms_ = now_ms;
        }
        const bool waited_too_long = now_ms >= gap_since_ms_ + limits_.hold_ms;
        if (!give_up_all && held_ <= limits_.hold_packets && !waited_too_long)
            return;
        if (rescue_ != nullptr && !rescuing_) {
            rescuing_ = true;
            rescue_(rescue_context_);
            if (!holds(head_)) {
                rescue_all_ = true;
                rescue_(rescue_context_);
                rescue_all_ = false;
            }
            rescuing_ = false;
            if (holds(head_))
                continue;
        }
        release_head();
    }
}

void MediaSequencer::count_missing(uint32_t count) {
    counters_.dropped += count;
    if (current_burst_ == 0)
        ++counters_.dropped_events;
    current_burst_ += count;
    counters_.dropped_maxburst = std::max(counters_.dropped_maxburst, current_burst_);
}

void MediaSequencer::release_head() {
    Slot &s = slot(head_);
    if (holds(head_)) {
        --held_;
        sink_.deliver(data(head_), s.length);
        if (s.state == SlotState::recovered) {
            ++counters_.recovered;
            count_missing(1);
        } else {
            current_burst_ = 0;
        }
    } else {
        ++counters_.lost;
        count_missing(1);
        s.sequence = head_;
        s.state = SlotState::given_up;
        s.rebuilt = false;
        ++head_;
        return;
    }
    s.state = SlotState::released;
    ++head_;
}

} // namespace boardsim
