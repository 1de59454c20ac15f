// A small transport stream builder for the stream-health tests: sections with
// their CRC_32, packets with the header and adaptation fields a test needs,
// PES headers with a PTS, and a clean one-program stream laid out in 100 us
// slots whose schedules a test can open gaps in; and the indicators that
// counted, by name.
#pragma once

#include "psi.h"
#include "ts_health_counters.h"
#include "ts_packet.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ts_test {

using Packet = std::array<uint8_t, TS_PACKET_SIZE>;
using Bytes = std::vector<uint8_t>;

inline uint8_t byte(int64_t value) {
    return static_cast<uint8_t>(value & 0xFF);
}

// A long-form section: header, `body`, CRC_32.
inline Bytes long_section(uint8_t table_id, int extension, int version, const Bytes &body) {
    Bytes s = {table_id, 0, 0, byte(extension >> 8), byte(extension), byte(0xC1 | version << 1),
               0,        0};
    s.insert(s.end(), body.begin(), body.end());
    const size_t length = s.size() - 3 + 4;
    s[1] = byte(0xB0 | length >> 8);
    s[2] = byte(length);
    const uint32_t crc = mpeg_crc32(s.data(), s.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(byte(crc >> shift));
    return s;
}

struct ProgramEntry {
    int number;
    int pmt_pid;
};
inline Bytes pat_section(const std::vector<ProgramEntry> &programs, int version = 0) {
    Bytes body;
    for (const ProgramEntry &p : programs)
        body.insert(body.end(), {byte(p.number >> 8), byte(p.number), byte(0xE0 | p.pmt_pid >> 8),
                                 byte(p.pmt_pid)});
    return long_section(TABLE_ID_PAT, 1, version, body);
}

struct StreamEntry {
    uint8_t type;
    int pid;
    Bytes descriptors;
};
inline Bytes pmt_section(int program, int pcr_pid, const std::vector<StreamEntry> &streams,
                         int version = 0) {
    Bytes body = {byte(0xE0 | pcr_pid >> 8), byte(pcr_pid), 0xF0, 0x00};
    for (const StreamEntry &s : streams) {
        body.insert(body.end(),
                    {s.type, byte(0xE0 | s.pid >> 8), byte(s.pid),
                     byte(0xF0 | s.descriptors.size() >> 8), byte(s.descriptors.size())});
        body.insert(body.end(), s.descriptors.begin(), s.descriptors.end());
    }
    return long_section(TABLE_ID_PMT, program, version, body);
}

inline Bytes cat_section() {
    return long_section(TABLE_ID_CAT, 0xFFFF, 0, {});
}

// The start of a PES packet with a PTS (90 kHz).
inline Bytes pes_with_pts(int64_t pts, uint8_t stream_id = 0xE0) {
    return {0x00,
            0x00,
            0x01,
            stream_id,
            0x00,
            0x00,
            0x80,
            0x80,
            0x05,
            byte(0x21 | (pts >> 29 & 0x0E)),
            byte(pts >> 22),
            byte(pts >> 14 | 1),
            byte(pts >> 7),
            byte(pts << 1 | 1)};
}

struct Header {
    int pid = 0;
    int cc = 0;
    bool unit_start = false;
    bool payload = true;
    int scrambling = 0;
    bool tei = false;
    bool discontinuity = false;
    int64_t pcr = -1; // 27 MHz ticks, -1 for none
};

// A packet: `payload` first, then stuffing (0xFF) when `seed` is 0, else
// bytes drawn from `seed`, so that two packets of a PID differ.
inline Packet make_packet(const Header &h, const Bytes &payload = {}, uint32_t seed = 0) {
    Packet p;
    p.fill(0xFF);
    const bool adaptation = h.discontinuity || h.pcr >= 0 || !h.payload;
    p[0] = TS_SYNC_BYTE;
    p[1] = byte((h.tei ? 0x80 : 0) | (h.unit_start ? 0x40 : 0) | h.pid >> 8);
    p[2] = byte(h.pid);
    p[3] = byte(h.scrambling << 6 | (adaptation ? 0x20 : 0) | (h.payload ? 0x10 : 0) | h.cc);
    size_t at = 4;
    if (adaptation) {
        const int length = h.payload ? (h.pcr >= 0 ? 7 : 1) : 183;
        p[4] = byte(length);
        p[5] = byte((h.discontinuity ? 0x80 : 0) | (h.pcr >= 0 ? 0x10 : 0));
        if (h.pcr >= 0) {
            const int64_t base = h.pcr / 300 % (int64_t{1} << 33), extension = h.pcr % 300;
            p[6] = byte(base >> 25);
            p[7] = byte(base >> 17);
            p[8] = byte(base >> 9);
            p[9] = byte(base >> 1);
            p[10] = byte((base & 1) << 7 | 0x7E | extension >> 8);
            p[11] = byte(extension);
        }
        at = 5 + static_cast<size_t>(length);
    }
    for (size_t i = 0; i < payload.size() && at + i < p.size(); ++i)
        p[at + i] = payload[i];
    uint32_t state = seed;
    for (size_t i = at + payload.size(); seed != 0 && i < p.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        p[i] = byte(state >> 24);
    }
    return p;
}

// A section in one packet, after a pointer_field of 0.
inline Packet section_packet(int pid, int cc, const Bytes &section) {
    Bytes payload = {0x00};
    payload.insert(payload.end(), section.begin(), section.end());
    Header h;
    h.pid = pid;
    h.cc = cc;
    h.unit_start = true;
    return make_packet(h, payload);
}

// The clean stream: PAT, CAT, PMT (program 1 on PMT_PID: video on VIDEO_PID,
// which carries the PCR, audio, and a data stream without PTS), and null
// packets in every slot nothing else takes. Times are in slots of 100 us.
inline constexpr int SLOTS_PER_MS = 10;
inline constexpr int64_t SLOT_NS = 100000;
inline constexpr int PMT_PID = 0x100;
inline constexpr int VIDEO_PID = 0x101;
inline constexpr int AUDIO_PID = 0x102;
inline constexpr int DATA_PID = 0x103;

// Occurrences every `period` slots from `phase`; when `gap_after` is one of
// them, the next comes `gap` slots later and the period goes on from there.
struct Schedule {
    int period = 0; // 0: never
    int phase = 0;
    int gap_after = -1;
    int gap = 0;

    void gap_at(int after, int length) {
        gap_after = after;
        gap = length;
    }

    bool due(int slot) const {
        if (period == 0 || slot < phase)
            return false;
        if (gap_after < 0 || slot <= gap_after)
            return (slot - phase) % period == 0;
        const int resume = gap_after + gap;
        return slot >= resume && (slot - resume) % period == 0;
    }
};

struct Plan {
    int slots = 30000;
    Schedule pat{1000, 0}, cat{5000, 1}, pmt{1000, 2}, pcr{400, 3};
    Schedule video{20, 4}, video_pes{400, 5}, audio_pes{240, 6}, data{100, 7};
    int64_t pcr_start = 0;  // at slot 0
    int pcr_jump_slot = -1; // from here the PCR is off by pcr_jump
    int64_t pcr_jump = 0;
    bool pcr_jump_flagged = false;
};

struct Timed {
    int64_t ns;
    Packet packet;
};

inline std::vector<Timed> generate(const Plan &plan) {
    std::vector<Timed> out;
    std::array<int, TS_PID_COUNT> cc{};
    const auto next = [&cc](int pid) { return cc[pid]++ & 0x0F; };
    const Bytes pat = pat_section({{1, PMT_PID}});
    const Bytes pmt = pmt_section(
        1, VIDEO_PID, {{0x1B, VIDEO_PID, {}}, {0x03, AUDIO_PID, {}}, {0x06, DATA_PID, {}}});
    for (int slot = 0; slot < plan.slots; ++slot) {
        const size_t before = out.size();
        const int64_t ns = slot * SLOT_NS;
        const auto seed = static_cast<uint32_t>(slot + 1);
        if (plan.pat.due(slot))
            out.push_back({ns, section_packet(0, next(0), pat)});
        if (plan.cat.due(slot))
            out.push_back({ns, section_packet(TS_PID_CAT, next(TS_PID_CAT), cat_section())});
        if (plan.pmt.due(slot))
            out.push_back({ns, section_packet(PMT_PID, next(PMT_PID), pmt)});
        if (plan.pcr.due(slot)) {
            const bool jumped = plan.pcr_jump_slot >= 0 && slot >= plan.pcr_jump_slot;
            Header h{VIDEO_PID, (cc[VIDEO_PID] - 1) & 0x0F, false, false};
            h.pcr = plan.pcr_start + slot * 2700 + (jumped ? plan.pcr_jump : 0);
            h.discontinuity = plan.pcr_jump_flagged && slot == plan.pcr_jump_slot;
            out.push_back({ns, make_packet(h)});
        }
        if (plan.video.due(slot))
            out.push_back({ns, make_packet({VIDEO_PID, next(VIDEO_PID)}, {}, seed)});
        if (plan.video_pes.due(slot))
            out.push_back({ns, make_packet({VIDEO_PID, next(VIDEO_PID), true},
                                           pes_with_pts(slot * 9), seed)});
        if (plan.audio_pes.due(slot))
            out.push_back({ns, make_packet({AUDIO_PID, next(AUDIO_PID), true},
                                           pes_with_pts(slot * 9, 0xC0), seed)});
        if (plan.data.due(slot))
            out.push_back({ns, make_packet({DATA_PID, next(DATA_PID)}, {}, seed)});
        if (out.size() == before)
            out.push_back({ns, make_packet({TS_PID_NULL, 0})});
    }
    return out;
}

// The index of the first packet of `pid` at or after `ms`.
inline size_t find_packet(const std::vector<Timed> &stream, int pid, double ms) {
    for (size_t i = 0; i < stream.size(); ++i)
        if (ts_pid(stream[i].packet.data()) == pid && stream[i].ns >= ms * 1e6)
            return i;
    return stream.size();
}

using Counts = std::map<std::string, uint64_t>;

// The indicators that are not zero.
inline Counts nonzero(const TsHealthCounters &counters) {
    Counts counts;
    for (const TsIndicatorInfo &indicator : TS_INDICATORS)
        if (counters.*indicator.count != 0)
            counts[indicator.name] = counters.*indicator.count;
    return counts;
}

} // namespace ts_test
