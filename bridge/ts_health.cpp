// The stream-health analysis on the packet path: sync, continuity,
// scrambling, PCR and PTS; the stream clock of a file; the timeouts, the
// rates, and the indicators' counts and events.
#include "ts_health.h"

#include "psi.h"

#include <algorithm>
#include <cstring>

namespace {

// Overdue checks, and indicators' ends, at most this often in stream time.
constexpr int64_t SWEEP_NS = 10000000;
constexpr int64_t RATE_WINDOW_NS = 1000000000;
// A PCR more than 100 ms of PCR time after the one before is a discontinuity.
constexpr int64_t PCR_STEP_LIMIT = PCR_HZ / 10;
// The hysteresis of TR 101 290's sync loss.
constexpr int SYNC_LOST_AFTER = 2;
constexpr int SYNC_FOUND_AFTER = 5;
// Far enough from the ends of int64_t that any difference of two times holds.
constexpr int64_t LATEST_NS = INT64_MAX / 4;
constexpr double TS_BITS_PER_PACKET = TS_PACKET_SIZE * 8.0;

uint32_t load32(const uint8_t *bytes) {
    uint32_t value;
    memcpy(&value, bytes, sizeof value);
    return value;
}

// Tells a repeated packet from another one with the same counter: the
// header and four words spread over the rest, all past where a PCR would be
// (a repeat may carry a new PCR). Identical packets always agree; a
// difference in one sampled word always shows; packets of a PID that agree
// in every sampled word and differ elsewhere are not taken apart.
uint32_t fingerprint(const uint8_t *packet) {
    const auto mix = [](uint32_t hash, uint32_t word) { return (hash << 5 | hash >> 27) ^ word; };
    uint32_t hash = mix(load32(packet), load32(packet + 12));
    hash = mix(hash, load32(packet + 68));
    hash = mix(hash, load32(packet + 124));
    return mix(hash, load32(packet + 184));
}

// The step from one PCR to the next, modulo the wrap of the 33-bit base.
int64_t pcr_step(int64_t from, int64_t to) {
    const int64_t step = (to - from) % PCR_WRAP;
    return step < 0 ? step + PCR_WRAP : step;
}

} // namespace

void TsHealth::tick(int64_t now_ns) {
    // A file's time is its packets' positions: nothing passes between them.
    if (!started_ || file_.position != 0)
        return;
    now_ = std::max(now_, std::clamp(now_ns, int64_t{0}, LATEST_NS));
    sweep(now_);
}

void TsHealth::begin(int64_t now) {
    started_ = true;
    pat_.last_ns = now;
    window_start_ns_ = now;
    next_sweep_ns_ = now + SWEEP_NS;
}

// A file's packet is at its position at the rate the reference PCRs give:
// each step of 0 to 100 ms between them sets the rate over the packets in
// between, and places the PCR's packet at the time the step says. Until two
// PCRs have given a rate, the clock stands. In a stream of variable rate the
// packets after a PCR need not come at the rate of the interval before: the
// clock stands once it reaches the time the next PCR is due, so that a burst
// cannot run it ahead. A step outside 0 to 100 ms, a jump or a gap, does not
// bend it: that PCR's packet is where the kept rate puts it.
[[gnu::always_inline]] inline int64_t TsHealth::file_time(const uint8_t *packet, int packet_size) {
    FileClock &clock = file_;
    const int64_t kept_rate_ns =
        clock.anchor_ns + static_cast<int64_t>((clock.since_anchor * clock.packet_q16) >> 16);
    int64_t now = std::max(now_, std::min(kept_rate_ns, clock.due_ns));
    // Only a packet with an adaptation field may carry a PCR.
    if ((packet[3] & 0x20) != 0 && ts_has_sync(packet) && !ts_transport_error(packet) &&
        ts_has_pcr(packet))
        now = file_pcr(packet, now, kept_rate_ns);
    ++clock.since_anchor;
    clock.position += static_cast<uint64_t>(packet_size);
    return std::min(now, LATEST_NS);
}

int64_t TsHealth::file_pcr(const uint8_t *packet, int64_t now, int64_t kept_rate_ns) {
    FileClock &clock = file_;
    const int pid = ts_pid(packet);
    if (clock.reference_pid < 0)
        clock.reference_pid = pid;
    const int64_t value = ts_pcr(packet);
    const bool flagged = ts_discontinuity(packet);
    const int64_t step = pcr_step(clock.anchor_pcr, value);
    // A repeated packet's PCR may say nothing new; it moves no anchor.
    if (pid != clock.reference_pid || (step == 0 && !flagged && clock.anchored))
        return now;
    if (clock.anchored && !flagged && step > 0 && step <= PCR_STEP_LIMIT) {
        clock.span_ns = step * 1000 / 27;
        clock.packet_q16 = static_cast<uint64_t>(clock.span_ns) * 65536 /
                           std::max<uint64_t>(clock.since_anchor, 1);
        now = std::max(now_, clock.anchor_ns + clock.span_ns);
    } else if (clock.anchored) {
        now = std::max(now_, kept_rate_ns);
    }
    clock.anchored = true;
    clock.anchor_pcr = value;
    clock.anchor_ns = now;
    clock.since_anchor = 0;
    clock.due_ns = clock.span_ns > 0 ? now + clock.span_ns : INT64_MAX;
    return now;
}

// The common packet (clear, undamaged, payload only, its counter one on)
// takes the first lines, in the loop over a run; any other goes the whole way.
[[gnu::always_inline]] inline void TsHealth::analyse(const uint8_t *packet, int64_t now) {
    if (!ts_has_sync(packet)) {
        sync_bad(now);
        return;
    }
    if (sync_unsettled_)
        sync_good(now);
    const int pid = ts_pid(packet);
    ++counters_.pids[pid].packets;
    PidState &state = pids_[pid];
    if (packet[3] != state.expected || ts_transport_error(packet)) {
        analyse_fully(packet, pid, state, now);
        return;
    }
    follow(state, ts_continuity_counter(packet), fingerprint(packet));
    if (state.watch != 0) {
        Gap &present = watches_[state.watch].present;
        if (present.late || now - present.last_ns > limits_.pid_ns)
            present_again(watches_[state.watch], pid, now);
        else
            present.last_ns = now;
    }
    if (state.slot != 0 || ts_payload_unit_start(packet))
        payload(packet, pid, state, now);
}

size_t TsHealth::take(const uint8_t *bytes, size_t length, int packet_size, int64_t arrival_ns) {
    return run<false>(bytes, length, packet_size, arrival_ns);
}

size_t TsHealth::take_file(const uint8_t *bytes, size_t length, int packet_size) {
    return run<true>(bytes, length, packet_size, 0);
}

// No division: the board's CPU has none in hardware.
template <bool File>
size_t TsHealth::run(const uint8_t *bytes, size_t length, int packet_size, int64_t arrival_ns) {
    if (packet_size <= 0 || !ts_packet_size_valid(static_cast<size_t>(packet_size)) ||
        length < static_cast<size_t>(packet_size))
        return 0;
    const size_t size = static_cast<size_t>(packet_size);
    const uint8_t *const last = bytes + (length - size);
    size_t packets = 0;
    if constexpr (File) {
        for (const uint8_t *packet = bytes; packet <= last; packet += size, ++packets) {
            const int64_t now = file_time(packet, packet_size);
            if (!started_)
                begin(now);
            now_ = now;
            if (now >= next_sweep_ns_)
                sweep(now);
            ++total_packets_;
            analyse(packet, now);
        }
    } else {
        const int64_t now = std::max(now_, std::clamp(arrival_ns, int64_t{0}, LATEST_NS));
        if (!started_)
            begin(now);
        now_ = now;
        if (now >= next_sweep_ns_)
            sweep(now);
        for (const uint8_t *packet = bytes; packet <= last; packet += size, ++packets)
            analyse(packet, now);
        total_packets_ += packets;
    }
    return packets;
}

// Every packet's first one of its PID comes this way, having no counter to follow.
void TsHealth::analyse_fully(const uint8_t *packet, int pid, PidState &state, int64_t now) {
    if (counters_.pids[pid].packets == 1)
        seen_[seen_count_++] = static_cast<uint16_t>(pid);
    const bool damaged = ts_transport_error(packet);
    if (damaged)
        count(TsIndicator::transport_error, pid, now);
    if (pid == TS_PID_NULL)
        return;
    const bool is_scrambled = ts_scrambling(packet) != 0;
    if (is_scrambled)
        scrambled(pid, state, now);
    const Continuity order = continuity(packet, state);
    if (order == Continuity::broken || order == Continuity::extra_repeat) {
        count(TsIndicator::cc_error, pid, now);
        ++counters_.pids[pid].cc_error;
        if (order == Continuity::broken)
            assemblers_[state.slot].drop();
    }
    if (state.watch != 0)
        present_again(watches_[state.watch], pid, now);
    // A damaged packet counts where it is, but nothing in it is believed.
    if (damaged)
        return;
    if (ts_has_pcr(packet))
        pcr(packet, pid, state, now);
    if (!is_scrambled && order != Continuity::repeat && order != Continuity::extra_repeat)
        payload(packet, pid, state, now);
}

void TsHealth::payload(const uint8_t *packet, int pid, PidState &state, int64_t now) {
    const int length = ts_payload_length(packet);
    if (length == 0)
        return;
    if (state.slot != 0) {
        section_pid_ = pid;
        section_slot_ = state.slot;
        assemblers_[state.slot].take(packet + ts_payload_offset(packet), length,
                                     ts_payload_unit_start(packet), sections_);
    } else if (state.watch != 0 && ts_payload_unit_start(packet)) {
        pts(packet, pid, watches_[state.watch], now);
    }
}

void TsHealth::sync_bad(int64_t now) {
    count(TsIndicator::sync_byte_error, -1, now);
    sync_unsettled_ = true;
    good_run_ = 0;
    if (bad_run_ < SYNC_LOST_AFTER)
        ++bad_run_;
    if (bad_run_ >= SYNC_LOST_AFTER && !sync_lost_) {
        sync_lost_ = true;
        ++indicators_[static_cast<int>(TsIndicator::sync_loss)].open_gaps;
        count(TsIndicator::sync_loss, -1, now);
    }
}

void TsHealth::sync_good(int64_t now) {
    bad_run_ = 0;
    sync_unsettled_ = sync_lost_;
    if (sync_lost_ && ++good_run_ >= SYNC_FOUND_AFTER) {
        sync_lost_ = false;
        sync_unsettled_ = false;
        good_run_ = 0;
        Indicator &loss = indicators_[static_cast<int>(TsIndicator::sync_loss)];
        --loss.open_gaps;
        loss.activity_ns = now;
    }
}

// ISO/IEC 13818-1, 2.4.3.3: the counter steps by one on each packet with
// payload; one repeat of a packet may follow it; a packet without payload
// carries no step. The discontinuity_indicator lets the count start afresh:
// from its own packet, or from the next with payload when it has none.
TsHealth::Continuity TsHealth::continuity(const uint8_t *packet, PidState &state) {
    if (!ts_has_payload(packet)) {
        if (ts_discontinuity(packet)) {
            state.flags = 0;
            state.expected = NO_CONTROL;
        }
        return Continuity::counted;
    }
    const int cc = ts_continuity_counter(packet);
    const uint32_t print = fingerprint(packet);
    if ((state.flags & HAS_CC) != 0 && !ts_discontinuity(packet) && cc != ((state.cc + 1) & 0x0F)) {
        if (cc == state.cc && print == state.fingerprint) {
            if ((state.flags & REPEATED) != 0)
                return Continuity::extra_repeat;
            state.flags |= REPEATED;
            return Continuity::repeat;
        }
        follow(state, cc, print);
        return Continuity::broken;
    }
    follow(state, cc, print);
    return Continuity::counted;
}

void TsHealth::scrambled(int pid, const PidState &state, int64_t now) {
    if (pid == TS_PID_PAT)
        count(TsIndicator::pat_error, pid, now);
    if (is_pmt_slot(state.slot))
        count(TsIndicator::pmt_error, pid, now);
    if (!cat_seen_)
        count(TsIndicator::cat_error, pid, now);
}

void TsHealth::present_again(Watch &watch, int pid, int64_t now) {
    if ((watch.streams | watch.pcr_of) != 0)
        refresh(watch.present, now, limits_.pid_ns, TsIndicator::pid_error, pid);
    else
        watch.present.last_ns = now;
}

void TsHealth::pcr(const uint8_t *packet, int pid, PidState &state, int64_t now) {
    Watch *watch = state.watch != 0 ? &watches_[state.watch] : watch_of(pid, false);
    if (watch == nullptr)
        return;
    const int64_t value = ts_pcr(packet);
    if (watch->pcr_carrier) {
        // The 2^33 wrap is a step like any other; a step back is not.
        if (pcr_step(watch->last_pcr, value) > PCR_STEP_LIMIT && !ts_discontinuity(packet))
            count(TsIndicator::pcr_discontinuity_error, pid, now);
        refresh(watch->pcr, now, limits_.pcr_interval_ns, TsIndicator::pcr_repetition_error, pid,
                pcr_watched(*watch));
    } else {
        watch->pcr_carrier = true;
        watch->pcr.last_ns = now;
    }
    watch->last_pcr = value;
}

void TsHealth::pts(const uint8_t *packet, int pid, Watch &watch, int64_t now) {
    if (watch.audio_video == 0)
        return;
    if (pes_pts(packet + ts_payload_offset(packet), ts_payload_length(packet)) < 0)
        return;
    if (watch.pts_seen) {
        refresh(watch.pts, now, limits_.pts_ns, TsIndicator::pts_error, pid);
    } else {
        watch.pts_seen = true;
        watch.pts.last_ns = now;
    }
}

void TsHealth::count(TsIndicator indicator, int pid, int64_t now) {
    const int index = static_cast<int>(indicator);
    ++(counters_.*TS_INDICATORS[index].count);
    Indicator &state = indicators_[index];
    state.activity_ns = now;
    if (!state.active) {
        state.active = true;
        push_event(indicator, true, pid, now);
    }
}

// What was watched is here again: a gap already counted closes, and one
// that no sweep saw counts now.
void TsHealth::refresh(Gap &gap, int64_t now, int64_t limit, TsIndicator indicator, int pid,
                       bool watched) {
    if (gap.late)
        close(gap, indicator, now);
    else if (watched && now - gap.last_ns > limit)
        count(indicator, pid, now);
    gap.last_ns = now;
}

void TsHealth::overdue(Gap &gap, int64_t now, int64_t limit, TsIndicator indicator, int pid) {
    if (gap.late || now - gap.last_ns <= limit)
        return;
    gap.late = true;
    ++indicators_[static_cast<int>(indicator)].open_gaps;
    count(indicator, pid, now);
}

void TsHealth::close(Gap &gap, TsIndicator indicator, int64_t now) {
    if (!gap.late)
        return;
    gap.late = false;
    Indicator &state = indicators_[static_cast<int>(indicator)];
    --state.open_gaps;
    state.activity_ns = now;
}

void TsHealth::sweep(int64_t now) {
    next_sweep_ns_ = now + SWEEP_NS;
    if (now - window_start_ns_ >= RATE_WINDOW_NS)
        close_window(now);
    overdue(pat_, now, limits_.pat_ns, TsIndicator::pat_error, TS_PID_PAT);
    for (int m = 0; m < pmt_end_; ++m)
        if (PmtPid &pmt = pmts_[m]; pmt.pid >= 0)
            overdue(pmt.gap, now, limits_.pmt_ns, TsIndicator::pmt_error, pmt.pid);
    for (int i = 1; i < watch_end_; ++i) {
        Watch &watch = watches_[i];
        if (watch.pid < 0)
            continue;
        if ((watch.streams | watch.pcr_of) != 0)
            overdue(watch.present, now, limits_.pid_ns, TsIndicator::pid_error, watch.pid);
        if (watch.pcr_carrier && pcr_watched(watch))
            overdue(watch.pcr, now, limits_.pcr_interval_ns, TsIndicator::pcr_repetition_error,
                    watch.pid);
        if (watch.pts_seen && watch.audio_video != 0)
            overdue(watch.pts, now, limits_.pts_ns, TsIndicator::pts_error, watch.pid);
    }
    for (int i = 0; i < TS_INDICATOR_COUNT; ++i) {
        Indicator &state = indicators_[i];
        if (state.active && state.open_gaps == 0 && now - state.activity_ns >= limits_.quiet_ns) {
            state.active = false;
            push_event(static_cast<TsIndicator>(i), false, -1, now);
        }
    }
}

void TsHealth::close_window(int64_t now) {
    const double per_packet =
        TS_BITS_PER_PACKET * 1e9 / static_cast<double>(now - window_start_ns_);
    const auto rate = [per_packet](uint64_t packets) {
        return std::min(static_cast<double>(packets) * per_packet, 4294967295.0);
    };
    counters_.ts_rate_bps = static_cast<uint64_t>(rate(total_packets_ - window_total_));
    for (int i = 0; i < seen_count_; ++i) {
        const int pid = seen_[i];
        TsHealthPid &counted = counters_.pids[pid];
        const auto packets = static_cast<uint32_t>(counted.packets);
        counted.rate_bps = static_cast<uint32_t>(rate(packets - window_packets_[pid]));
        window_packets_[pid] = packets;
    }
    window_start_ns_ = now;
    window_total_ = total_packets_;
}

void TsHealth::push_event(TsIndicator indicator, bool begins, int pid, int64_t now) {
    if (event_count_ == EVENT_CAPACITY) {
        event_first_ = (event_first_ + 1) % EVENT_CAPACITY;
        --event_count_;
    }
    TsHealthEvent &event = events_[(event_first_ + event_count_) % EVENT_CAPACITY];
    event.indicator = indicator;
    event.begins = begins;
    event.pid = pid;
    event.time_ns = now;
    event.count = counters_.*ts_indicator_info(indicator).count;
    ++event_count_;
}

bool TsHealth::next_event(TsHealthEvent &event) {
    if (event_count_ == 0)
        return false;
    event = events_[event_first_];
    event_first_ = (event_first_ + 1) % EVENT_CAPACITY;
    --event_count_;
    return true;
}
