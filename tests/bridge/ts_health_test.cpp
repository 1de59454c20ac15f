// The stream-health indicators, each at the edges of its threshold: a clean
// one-program stream with one fault made in it, fed as datagrams that arrive
// at the packets' times, must give exactly the counts of the table and
// nothing else.
#include "ts_health.h"
#include "ts_stream_builder.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

using namespace ts_test;

namespace {

using Stream = std::vector<Timed>;

// Feeds each packet to a fresh TsHealth as a datagram of its own, with the packet's slot time as
// arrival time, and returns only the counters that moved, so an empty map means no fault was seen.
Counts run_arrivals(const Stream &stream, const TsHealthLimits &limits = {}) {
    const auto health = std::make_unique<TsHealth>(limits);
    for (const Timed &timed : stream)
        health->take(timed.packet.data(), timed.packet.size(), TS_PACKET_SIZE, timed.ns);
    return nonzero(health->counters());
}

// The first packet of `pid` with payload at or after `ms` that starts nothing.
size_t plain(const Stream &stream, int pid, double ms) {
    // Skips PCR packets, which have no payload, and PES starts. Without a match the result is
    // stream.size(), which most callers use as an index unchecked, so the PID must have such a
    // packet after `ms`.
    for (size_t i = find_packet(stream, pid, ms); i < stream.size(); ++i) {
        const uint8_t *p = stream[i].packet.data();
        if (ts_pid(p) == pid && ts_has_payload(p) && !ts_payload_unit_start(p) &&
            !ts_has_adaptation(p))
            return i;
    }
    return stream.size();
}

// Adds `by` to the continuity counter of every packet of `pid` from `from`.
void shift_cc(Stream &stream, int pid, size_t from, int by) {
    // PCR packets are shifted as well, because they repeat the counter of the packet before them.
    // Only the low four bits change and they wrap: 12 shifted by 7 gives 3.
    for (size_t i = from; i < stream.size(); ++i) {
        uint8_t *p = stream[i].packet.data();
        if (ts_pid(p) == pid)
            p[3] = static_cast<uint8_t>((p[3] & 0xF0) | ((p[3] + by) & 0x0F));
    }
}

// Takes out the next `count` packets of `pid` with payload from 1000 ms.
void lose(Stream &stream, int pid, int count) {
    // After an erase the next packet slides into `at`, so the index moves on only past packets
    // that stay. PCR packets stay, as they do not advance the counter.
    for (size_t at = plain(stream, pid, 1000); count > 0 && at < stream.size();) {
        const uint8_t *p = stream[at].packet.data();
        if (ts_pid(p) == pid && ts_has_payload(p)) {
            stream.erase(stream.begin() + static_cast<long>(at));
            --count;
        } else {
            ++at;
        }
    }
}

// The copies go right behind the original with the same bytes and arrival time, so `times` = 2
// leaves three identical packets in a row.
void repeat(Stream &stream, size_t at, int times) {
    for (int i = 0; i < times; ++i)
        stream.insert(stream.begin() + static_cast<long>(at) + 1, stream[at]);
}

// Sync bytes of consecutive null packets from 1000.8 ms: 'B' breaks one.
void break_sync(Stream &stream, const char *pattern) {
    // 1000.8 ms is slot 10008, just after the tables, PCR, video and data packets. Null packets
    // fill the slots up to the video packet in 10024, which leaves 16 in a row for a pattern.
    size_t at = find_packet(stream, TS_PID_NULL, 1000.8);
    for (const char *c = pattern; *c != '\0'; ++c, ++at) {
        ASSERT_EQ(ts_pid(stream[at].packet.data()), TS_PID_NULL);
        if (*c == 'B')
            stream[at].packet[0] = 0x48;
    }
}

// Plain video packets come every 2 ms, so steps of 10 ms pick a different one each time. Only a
// scrambling bit is set; the counters stay in sequence and cause no cc_error.
void scramble_plain_video(Stream &stream, int packets) {
    for (int i = 0; i < packets; ++i)
        stream[plain(stream, VIDEO_PID, 1000.0 + 10.0 * i)].packet[3] |= 0x80;
}

// Replaces packet `at` with one section of the same PID and counter.
void replace_section(Stream &stream, size_t at, const Bytes &section) {
    // Keeping the counter makes the section the only change, so that no cc_error joins the
    // expected count.
    const uint8_t *p = stream[at].packet.data();
    stream[at].packet = section_packet(ts_pid(p), ts_continuity_counter(p), section);
}

// One row of the table: `setup` changes the schedules or limits before the stream is generated,
// `fault` edits the finished packets, and `expected` lists every indicator that may be nonzero.
struct Case {
    const char *name;
    void (*setup)(Plan &, TsHealthLimits &);
    void (*fault)(Stream &);
    Counts expected;
};

void nothing(Plan &, TsHealthLimits &) {}
void intact(Stream &) {}
constexpr int MS = SLOTS_PER_MS;

// The first argument of gap_at must be a slot where that schedule is due, hence the added phases
// such as + 2 for the PMT. PAT: after slot 1000, a 500 ms gap resumes at slot 6000, which is still
// allowed; 501 ms resumes at 6010 and counts.
const Case CASES[] = {
    // Null packets repeat counter 0 and PCR packets carry no step: neither counts.
    {"clean stream", nothing, intact, {}},
    {"PAT gap 500 ms",
     [](Plan &p, TsHealthLimits &) { p.pat.gap_at(100 * MS, 500 * MS); },
     intact,
     {}},
    {"PAT gap 501 ms",
     [](Plan &p, TsHealthLimits &) { p.pat.gap_at(100 * MS, 501 * MS); },
     intact,
     {{"pat_error", 1}}},
    {"PAT gap 1400 ms counts once",
     [](Plan &p, TsHealthLimits &) { p.pat.gap_at(100 * MS, 1400 * MS); },
     intact,
     {{"pat_error", 1}}},
    {"PID 0 section with table_id 0x02",
     nothing,
     [](Stream &s) { replace_section(s, find_packet(s, 0, 1000), pmt_section(1, VIDEO_PID, {})); },
     {{"pat_error", 1}}},
    // Its payload is not read: it would be a section with the wrong table_id.
    {"PID 0 packet scrambled",
     nothing,
     [](Stream &s) {
         const size_t at = find_packet(s, 0, 1000);
         // The swap has to precede the scrambling, since it builds a new packet with the
         // scrambling bits clear.
         replace_section(s, at, pmt_section(1, VIDEO_PID, {}));
         s[at].packet[3] |= 0x40;
     },
     {{"pat_error", 1}}},
    {"PMT gap 500 ms",
     [](Plan &p, TsHealthLimits &) { p.pmt.gap_at(100 * MS + 2, 500 * MS); },
     intact,
     {}},
    {"PMT gap 501 ms",
     [](Plan &p, TsHealthLimits &) { p.pmt.gap_at(100 * MS + 2, 501 * MS); },
     intact,
     {{"pmt_error", 1}}},
    {"PMT packet scrambled",
     nothing,
     [](Stream &s) { s[find_packet(s, PMT_PID, 1000)].packet[3] |= 0x80; },
     {{"pmt_error", 1}}},
    {"one repeat of a packet",
     nothing,
     [](Stream &s) { repeat(s, plain(s, VIDEO_PID, 1000), 1); },
     {}},
    {"two repeats of a packet",
     nothing,
     [](Stream &s) { repeat(s, plain(s, VIDEO_PID, 1000), 2); },
     {{"cc_error", 1}}},
    {"a repeat with another PCR",
     nothing,
     [](Stream &s) {
         const size_t at = plain(s, VIDEO_PID, 1000);
         Header h{VIDEO_PID, ts_continuity_counter(s[at].packet.data())};
         // 27 ticks per microsecond, the same scale as the 2700 per slot in generate(), so this
         // extra PCR agrees with the regular ones.
         h.pcr = s[at].ns / 1000 * 27;
         s[at].packet = make_packet(h, {}, 99);
         // With the same counter and seed, the second packet differs from the first in its PCR
         // bytes alone and must still pass as a repeat.
         h.pcr += 1;
         s.insert(s.begin() + static_cast<long>(at) + 1, Timed{s[at].ns, make_packet(h, {}, 99)});
     },
     {}},
    {"a packet lost", nothing, [](Stream &s) { lose(s, VIDEO_PID, 1); }, {{"cc_error", 1}}},
    {"fifteen packets lost: the same counter again, on other bytes",
     nothing,
     [](Stream &s) { lose(s, VIDEO_PID, 15); },
     {{"cc_error", 1}}},
    {"counter jump with discontinuity_indicator",
     nothing,
     [](Stream &s) {
         const size_t at = plain(s, VIDEO_PID, 1000);
         shift_cc(s, VIDEO_PID, at, 7);
         // Read after the shift, so the flagged packet itself carries the jumped counter. With the
         // old counter, the jump would fall on the next packet, which has no flag.
         Header h{VIDEO_PID, ts_continuity_counter(s[at].packet.data())};
         h.discontinuity = true;
         s[at].packet = make_packet(h, {}, 5);
     },
     {}},
    {"counter jump without it",
     nothing,
     [](Stream &s) { shift_cc(s, VIDEO_PID, plain(s, VIDEO_PID, 1000), 7); },
     {{"cc_error", 1}}},
    {"PCR every 100.0 ms",
     [](Plan &p, TsHealthLimits &) { p.pcr.gap_at(400 * MS + 3, 100 * MS); },
     intact,
     {}},
    // The PCR values follow the clock: the step is out of range as well.
    {"PCR after 100.1 ms",
     [](Plan &p, TsHealthLimits &) { p.pcr.gap_at(400 * MS + 3, 100 * MS + 1); },
     intact,
     {{"pcr_repetition_error", 1}, {"pcr_discontinuity_error", 1}}},
    {"PCR after 41 ms at --pcr-interval=40",
     [](Plan &p, TsHealthLimits &l) {
         // 41 ms exceeds this limit, but the PCR step stays well under 100 ms, so only the
         // repetition indicator counts.
         l.pcr_interval_ns = 40000000;
         p.pcr.gap_at(400 * MS + 3, 41 * MS);
     },
     intact,
     {{"pcr_repetition_error", 1}}},
    {"PCR wraps", [](Plan &p, TsHealthLimits &) { p.pcr_start = PCR_WRAP - PCR_HZ; }, intact, {}},
    {"PCR steps 100 ms",
     [](Plan &p, TsHealthLimits &) {
         p.pcr_jump_slot = 400 * MS + 3;
         // PCRs are 40 ms apart, so 60 ms more makes one step of exactly 100 ms. The offset then
         // stays, and later steps are 40 ms again.
         p.pcr_jump = PCR_HZ * 60 / 1000;
     },
     intact,
     {}},
    {"PCR steps 100.1 ms",
     [](Plan &p, TsHealthLimits &) {
         p.pcr_jump_slot = 400 * MS + 3;
         p.pcr_jump = PCR_HZ * 601 / 10000;
     },
     intact,
     {{"pcr_discontinuity_error", 1}}},
    {"PCR steps back",
     [](Plan &p, TsHealthLimits &) {
         // The jump comes this late because a negative PCR means none to make_packet: 1.2 s less 1
         // s is still positive, while at 400 ms it would not be.
         p.pcr_jump_slot = 1200 * MS + 3;
         p.pcr_jump = -PCR_HZ;
     },
     intact,
     {{"pcr_discontinuity_error", 1}}},
    {"PCR steps back, flagged",
     [](Plan &p, TsHealthLimits &) {
         p.pcr_jump_slot = 1200 * MS + 3;
         p.pcr_jump = -PCR_HZ;
         p.pcr_jump_flagged = true;
     },
     intact,
     {}},
    {"PID absent 5 s",
     [](Plan &p, TsHealthLimits &) {
         // The default 3 s would end inside the gap; with 7 s the data PID returns at about 6 s.
         p.slots = 7000 * MS;
         p.data.gap_at(1000 * MS + 7, 5000 * MS);
     },
     intact,
     {}},
    {"PID absent 5.001 s",
     [](Plan &p, TsHealthLimits &) {
         p.slots = 7000 * MS;
         p.data.gap_at(1000 * MS + 7, 5001 * MS);
     },
     intact,
     {{"pid_error", 1}}},
    {"video PTS 700 ms apart",
     [](Plan &p, TsHealthLimits &) { p.video_pes.gap_at(400 * MS + 5, 700 * MS); },
     intact,
     {}},
    {"video PTS 701 ms apart",
     [](Plan &p, TsHealthLimits &) { p.video_pes.gap_at(400 * MS + 5, 701 * MS); },
     intact,
     {{"pts_error", 1}}},
    {"one sync byte lost",
     nothing,
     [](Stream &s) { break_sync(s, "B"); },
     {{"sync_byte_error", 1}}},
    {"two in a row: sync lost",
     nothing,
     [](Stream &s) { break_sync(s, "BB"); },
     {{"sync_byte_error", 2}, {"sync_loss", 1}}},
    {"four good do not end a loss",
     nothing,
     [](Stream &s) { break_sync(s, "BBGGGGBB"); },
     {{"sync_byte_error", 4}, {"sync_loss", 1}}},
    {"five good end it",
     nothing,
     [](Stream &s) { break_sync(s, "BBGGGGGBB"); },
     {{"sync_byte_error", 4}, {"sync_loss", 2}}},
    {"scrambled packets, no CAT",
     [](Plan &p, TsHealthLimits &) { p.cat.period = 0; },
     [](Stream &s) { scramble_plain_video(s, 3); },
     {{"cat_error", 3}}},
    {"scrambled packets with a CAT", nothing, [](Stream &s) { scramble_plain_video(s, 3); }, {}},
    {"PID 1 section with table_id 0x02",
     nothing,
     [](Stream &s) {
         // Searching from 0 ms takes the first CAT, in slot 1; the later ones stay intact.
         replace_section(s, find_packet(s, TS_PID_CAT, 0), pmt_section(1, VIDEO_PID, {}));
     },
     {{"cat_error", 1}}},
    // The PAT with the bad CRC_32 does not count as one: 600 ms between two.
    {"PAT with a bad CRC_32",
     [](Plan &p, TsHealthLimits &) { p.pat.period = 300 * MS; },
     [](Stream &s) { s[find_packet(s, 0, 600)].packet[13] ^= 0x01; },
     {{"crc_error", 1}, {"pat_error", 1}}},
    // Were it used, its PID 0x1F0 would be absent for 6 s.
    {"PMT with a bad CRC_32",
     [](Plan &p, TsHealthLimits &) { p.slots = 7000 * MS; },
     [](Stream &s) {
         Bytes pmt = pmt_section(1, VIDEO_PID, {{0x03, 0x1F0, {}}}, 1);
         // Flips a bit of the CRC_32 itself, so the section's contents stay well formed.
         pmt.back() ^= 0x01;
         replace_section(s, find_packet(s, PMT_PID, 1000), pmt);
     },
     {{"crc_error", 1}}},
    {"SDT with a bad CRC_32",
     nothing,
     [](Stream &s) {
         Bytes sdt = long_section(0x42, 1, 0, {0x00, 0x01, 0xFF});
         // Index 9 lies in the body, behind the 8 header bytes, and is changed after long_section
         // has computed the CRC_32.
         sdt[9] ^= 0x10;
         // Taking a null packet's place leaves the other PIDs' counters and timing alone.
         s[find_packet(s, TS_PID_NULL, 1000)].packet = section_packet(0x11, 0, sdt);
     },
     {{"crc_error", 1}}},
    {"transport_error_indicator",
     nothing,
     [](Stream &s) { s[plain(s, VIDEO_PID, 1000)].packet[1] |= 0x80; },
     {{"transport_error", 1}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// failures then show the name instead of raw bytes.
void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

class IndicatorEdges : public testing::TestWithParam<Case> {};

// Schedules must be set before generate() and packets damaged after it. Comparing the whole map
// makes an extra indicator fail the test just as a missing one does.
TEST_P(IndicatorEdges, CountsExactlyTheFault) {
    const Case &c = GetParam();
    Plan plan;
    TsHealthLimits limits;
    c.setup(plan, limits);
    Stream stream = generate(plan);
    c.fault(stream);
    EXPECT_EQ(run_arrivals(stream, limits), c.expected) << c.name;
}

// GoogleTest accepts only letters, digits and underscores here and needs unique names, so two
// cases must not differ in punctuation alone. "PCR steps back, flagged" becomes
// PCR_steps_back__flagged.
std::string case_name(const testing::TestParamInfo<Case> &info) {
    std::string name;
    for (const char *c = info.param.name; *c != '\0'; ++c)
        name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(TsHealth, IndicatorEdges, testing::ValuesIn(CASES), case_name);

} // namespace
