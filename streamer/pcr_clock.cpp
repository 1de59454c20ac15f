/*
 * Derives the sending time of any packet from the PCRs in the transport stream itself. Before the
 * start, probe_pcr picks the PID to follow and measures a first usable interval, from which
 * pcr_clock_start sets up the clock. For each frame, pcr_clock_next_frame then reads ahead just
 * far enough to find a PCR at or beyond the frame, adds it to the schedule and interpolates
 * between the last two points. Packet indexes keep counting across passes of a looped input, so
 * time never restarts. The schedule remembers only two points, so queries have to move forward.
 */
#include "pcr_clock.h"

#include <algorithm>
#include <unistd.h>

namespace {

// The part of a packet that is parsed. The distance between packets is packet_size, which may be
// larger when parity bytes follow.
constexpr int TS_BYTES = 188;
constexpr uint8_t SYNC_BYTE = 0x47;
constexpr int PAT_PID = 0;
constexpr int NULL_PID = 0x1FFF;
constexpr uint8_t PAT_TABLE_ID = 0x00;
constexpr uint8_t PMT_TABLE_ID = 0x02;

// The section that starts in `packet`, if any: its first byte and the bytes
// left in the packet from there.
const uint8_t *section_start(const uint8_t *packet, int &left) {
    if ((packet[1] & 0x40) == 0 || (packet[3] & 0x10) == 0) // no section starts, no payload
        return nullptr;
    // The payload starts after the 4-byte header and, if present, the adaptation field with its
    // length byte: a length of 7 puts it at byte 12. A length that runs past the packet must be
    // caught before the pointer is read.
    int at = 4;
    if ((packet[3] & 0x20) != 0)
        at += 1 + packet[4];
    if (at >= TS_BYTES)
        return nullptr;
    at += 1 + packet[at]; // pointer_field
    left = TS_BYTES - at;
    return left > 0 ? packet + at : nullptr;
}

// The section of `table_id` on `pid` that starts first and lies whole in one
// packet; its length up to the CRC in `length`.
const uint8_t *find_section(const uint8_t *data, size_t size, int packet_size, int pid,
                            uint8_t table_id, int &length) {
    for (size_t at = 0; at + TS_BYTES <= size; at += static_cast<size_t>(packet_size)) {
        const uint8_t *packet = data + at;
        if (packet[0] != SYNC_BYTE)
            break;
        int left = 0;
        const uint8_t *section = ts_pid_of(packet) == pid ? section_start(packet, left) : nullptr;
        if (section == nullptr || left < 12 || section[0] != table_id)
            continue;
        const int section_length = (section[1] & 0x0F) << 8 | section[2];
        // A section continued in the next packet is skipped in favour of a later whole one. The
        // minimum of 9 makes at least 12 bytes available, so callers can read bytes 8 and 9
        // without a check of their own.
        if (3 + section_length > left || section_length < 9)
            continue;
        length = 3 + section_length - 4;
        return section;
    }
    return nullptr;
}

// A clock that jumps back comes out of pcr_step as almost a full wrap, so the upper bound is
// needed to reject it, not only the test for a positive step.
bool is_regular_step(int64_t step, bool discontinuity) {
    return !discontinuity && step > 0 && step <= MAX_PCR_INTERVAL;
}

// The remainder of a negative number is negative in C++, hence the second round. From 100 ticks
// before the wrap to 200 after it, the result is 300.
int64_t pcr_step(int64_t from, int64_t to) {
    return ((to - from) % PCR_WRAP + PCR_WRAP) % PCR_WRAP;
}

} // namespace

// The adaptation field must hold its flags byte and six PCR bytes, hence the minimum length of 7.
// On false, the field is left untouched.
bool read_pcr(const uint8_t *packet, PcrField &field) {
    if ((packet[3] & 0x20) == 0 || packet[4] < 7 || (packet[5] & 0x10) == 0)
        return false;
    // The base has 33 bits, one more than a 32-bit integer holds, so the bytes are widened before
    // the shift. It counts at 90 kHz and the extension at 27 MHz: a base of 90000 with extension 0
    // gives 27000000, one second.
    const int64_t base = int64_t{packet[6]} << 25 | int64_t{packet[7]} << 17 |
                         int64_t{packet[8]} << 9 | int64_t{packet[9]} << 1 | packet[10] >> 7;
    const int64_t extension = (packet[10] & 0x01) << 8 | packet[11];
    field.value = base * 300 + extension;
    field.discontinuity = (packet[5] & 0x80) != 0;
    return true;
}

int pcr_pid_from_psi(const uint8_t *data, size_t size, int packet_size) {
    int length = 0;
    const uint8_t *pat = find_section(data, size, packet_size, PAT_PID, PAT_TABLE_ID, length);
    if (pat == nullptr)
        return NO_PID;
    int pmt_pid = NO_PID;
    // Program entries of 4 bytes follow the 8-byte section header. The first one with a non-zero
    // program number decides, so later programs are ignored.
    for (int at = 8; at + 4 <= length && pmt_pid == NO_PID; at += 4)
        if ((pat[at] << 8 | pat[at + 1]) != 0) // program 0 names the network PID
            pmt_pid = (pat[at + 2] & 0x1F) << 8 | pat[at + 3];
    if (pmt_pid == NO_PID)
        return NO_PID;
    const uint8_t *pmt = find_section(data, size, packet_size, pmt_pid, PMT_TABLE_ID, length);
    if (pmt == nullptr)
        return NO_PID;
    const int pcr_pid = (pmt[8] & 0x1F) << 8 | pmt[9];
    return pcr_pid == NULL_PID ? NO_PID : pcr_pid; // a program without a clock of its own
}

// The PID comes from the caller, else from the PAT and PMT, else from the first packet that
// carries a PCR. The interval is the first regular one and need not begin at the first PCR: with
// PCRs at packets 10, 40 (marked discontinuous) and 70, first stays at 10 and the interval spans
// the 30 packets from 40 to 70.
PcrProbe probe_pcr(const uint8_t *data, size_t size, int packet_size, int wanted_pid) {
    PcrProbe probe;
    probe.pid = wanted_pid != NO_PID ? wanted_pid : pcr_pid_from_psi(data, size, packet_size);
    PcrSample previous{};
    for (size_t at = 0; at + TS_BYTES <= size; at += static_cast<size_t>(packet_size)) {
        const uint8_t *packet = data + at;
        if (packet[0] != SYNC_BYTE)
            break; // the sender stops there too
        PcrField field{};
        if (!read_pcr(packet, field))
            continue;
        if (probe.pid == NO_PID)
            probe.pid = ts_pid_of(packet);
        if (ts_pid_of(packet) != probe.pid)
            continue;
        const PcrSample sample{static_cast<int64_t>(at) / packet_size, field.value,
                               field.discontinuity};
        if (++probe.pcr_count == 1) {
            probe.first = sample;
        } else {
            const int64_t step = pcr_step(previous.value, sample.value);
            if (is_regular_step(step, sample.discontinuity)) {
                probe.interval_ticks = step;
                probe.interval_packets = sample.index - previous.index;
                break;
            }
        }
        previous = sample;
    }
    return probe;
}

// Counts 188 bytes per packet, without parity. 100 packets in 270000 ticks, which is 10 ms, give
// 15.04 Mbit/s.
double pcr_interval_bitrate(int64_t ticks, int64_t packets) {
    return static_cast<double>(packets) * TS_BYTES * 8 * PCR_HZ / static_cast<double>(ticks);
}

void pcr_schedule_start(PcrSchedule &schedule, const PcrSample &first, int64_t ticks,
                        int64_t packets) {
    schedule = PcrSchedule{};
    schedule.rate_ticks = ticks;
    schedule.rate_packets = packets;
    schedule.to_index = first.index;
    // Runs the measured rate back to packet 0, which gets tick 0. With 30 packets per 810000
    // ticks, a first PCR at packet 10 lands on tick 270000. The number of packets must not be
    // zero.
    schedule.to_ticks = first.index * ticks / packets;
    schedule.last_value = first.value;
    schedule.last_has_value = true;
}

// Returns true when the time had to be estimated from the last good rate because the two PCRs
// could not be compared. A mark without a value therefore makes both its own step and the
// following one estimates.
bool pcr_schedule_add(PcrSchedule &schedule, const PcrSample &sample) {
    const int64_t packets = sample.index - schedule.to_index;
    const int64_t step = pcr_step(schedule.last_value, sample.value);
    const bool regular =
        sample.has_value && schedule.last_has_value && is_regular_step(step, sample.discontinuity);
    schedule.from_index = schedule.to_index;
    schedule.from_ticks = schedule.to_ticks;
    schedule.to_index = sample.index;
    if (regular) {
        schedule.to_ticks += step;
        schedule.rate_ticks = step;
        // Cannot become zero: a regular step needs a real PCR before it, and the search always
        // resumes at the packet after that one.
        schedule.rate_packets = packets;
    } else {
        schedule.to_ticks += packets * schedule.rate_ticks / schedule.rate_packets;
    }
    schedule.last_value = sample.value;
    schedule.last_has_value = sample.has_value;
    return !regular;
}

int64_t pcr_schedule_ticks(const PcrSchedule &schedule, int64_t index) {
    if (index > schedule.to_index)
        return schedule.to_ticks +
               (index - schedule.to_index) * schedule.rate_ticks / schedule.rate_packets;
    const int64_t span = schedule.to_index - schedule.from_index;
    // Both points share an index when a search gave up at a mark and the very next packet then
    // held a PCR.
    if (span == 0)
        return schedule.to_ticks;
    // Between packet 100 at tick 0 and packet 110 at tick 270000, packet 104 gets tick 108000.
    return schedule.from_ticks +
           (index - schedule.from_index) * (schedule.to_ticks - schedule.from_ticks) / span;
}

namespace {

void end_pass(PcrClock &clock) {
    // Only the first pass measures the length; later passes stop at the same count. A pass without
    // packets ends the search even when looping, as it would otherwise repeat forever.
    if (clock.scan_pass == 0)
        clock.pass_packets = clock.scan_in_pass;
    if (clock.looping == 0 || clock.pass_packets == 0) {
        clock.scan_ended = true;
        return;
    }
    ++clock.scan_pass;
    clock.scan_in_pass = 0;
    // The next PCR is compared with one from the end of the previous pass, so it has to be treated
    // as a discontinuity.
    clock.new_pass = true;
}

// The next PCR of the pacing PID ahead of the search, or a mark where the
// search gave up for now; false at the end of the file (without -l) or on a
// failed read.
bool scan_next_sample(PcrClock &clock, PcrSample &sample) {
    const auto packet_size = static_cast<size_t>(clock.packet_size);
    int64_t searched = 0;
    while (!clock.scan_ended) {
        if (clock.scan_in_pass >= clock.pass_packets) {
            end_pass(clock);
            continue;
        }
        // Each block is read once: the next search goes on in it.
        if (clock.scan_in_pass < clock.buffer_from ||
            clock.scan_in_pass >= clock.buffer_from + clock.buffered) {
            // pread leaves the descriptor's file position alone, so reading ahead does not disturb
            // sequential reads on it.
            const ssize_t got = pread(clock.fd, clock.scan_buffer, PCR_SCAN_PACKETS * packet_size,
                                      static_cast<off_t>(clock.scan_in_pass) * clock.packet_size);
            if (got < 0) {
                clock.scan_ended = true;
                return false;
            }
            clock.buffer_from = clock.scan_in_pass;
            // A partial packet at the end is dropped by the division, and zero whole packets count
            // as the end of the pass.
            clock.buffered = static_cast<int64_t>(static_cast<size_t>(got) / packet_size);
            if (clock.buffered == 0) {
                end_pass(clock);
                continue;
            }
        }
        const int64_t offset = clock.scan_in_pass - clock.buffer_from;
        const int64_t packets =
            std::min(clock.buffered - offset, clock.pass_packets - clock.scan_in_pass);
        const uint8_t *block = clock.scan_buffer + static_cast<size_t>(offset) * packet_size;
        bool pass_ended = false;
        for (int64_t i = 0; i < packets && !pass_ended; ++i) {
            const uint8_t *packet = block + static_cast<size_t>(i) * packet_size;
            if (packet[0] != SYNC_BYTE) { // the sender's pass ends there too
                clock.scan_index += i;
                clock.scan_in_pass += i;
                end_pass(clock);
                pass_ended = true;
                continue;
            }
            PcrField field{};
            if (ts_pid_of(packet) != clock.pid || !read_pcr(packet, field))
                continue;
            sample = {clock.scan_index + i, field.value, field.discontinuity || clock.new_pass};
            clock.new_pass = false;
            clock.scan_index += i + 1;
            clock.scan_in_pass += i + 1;
            return true;
        }
        if (pass_ended)
            continue;
        clock.scan_index += packets;
        clock.scan_in_pass += packets;
        searched += packets * clock.packet_size;
        // Bounds the work of one call when PCRs are far apart or have stopped. The mark lets the
        // schedule advance at its last rate, and the next call searches on from there.
        if (searched >= PCR_SEARCH_BYTES) {
            sample = {clock.scan_index, 0, false, false};
            return true;
        }
    }
    return false;
}

} // namespace

void pcr_clock_start(PcrClock &clock, int fd, int packet_size, int frame_packets, int looping,
                     const PcrProbe &probe) {
    clock.fd = fd;
    clock.packet_size = packet_size;
    clock.frame_packets = frame_packets;
    clock.pid = probe.pid;
    clock.looping = looping;
    // Needs a probe that found an interval, because the schedule divides by its packet count.
    pcr_schedule_start(clock.schedule, probe.first, probe.interval_ticks, probe.interval_packets);
    // The schedule already holds the first PCR, so the search begins with the packet after it.
    clock.scan_index = probe.first.index + 1;
    clock.scan_in_pass = clock.scan_index;
    clock.frame_ticks = pcr_clock_frame_ticks(clock, 0);
}

int64_t pcr_clock_ticks(PcrClock &clock, int64_t index) {
    PcrSample sample{};
    // Once the search has ended, the loop stops short of the index and the remaining time is
    // extrapolated at the last rate.
    while (index > clock.schedule.to_index && scan_next_sample(clock, sample))
        pcr_schedule_add(clock.schedule, sample);
    return pcr_schedule_ticks(clock.schedule, index);
}

// A frame that contains a PCR is timed by that PCR instead of by its first packet. With 7 packets
// per frame, a PCR in packet 17 sets the time of the frame that starts at packet 14.
int64_t pcr_clock_frame_ticks(PcrClock &clock, int64_t first_packet) {
    const int64_t ticks = pcr_clock_ticks(clock, first_packet);
    const PcrSchedule &schedule = clock.schedule;
    if (schedule.last_has_value && schedule.to_index >= first_packet &&
        schedule.to_index < first_packet + clock.frame_packets)
        return schedule.to_ticks;
    return ticks;
}

int64_t pcr_clock_next_frame(PcrClock &clock) {
    const int64_t next = pcr_clock_frame_ticks(clock, clock.next_packet);
    // Subtracts two converted times instead of converting the difference, so the rounding of
    // single steps cancels out and cannot add up over a long run.
    const int64_t step = pcr_ticks_to_ns(next) - pcr_ticks_to_ns(clock.frame_ticks);
    clock.frame_ticks = next;
    return step;
}
