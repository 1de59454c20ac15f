// The stream-health analysis's sense of time: a file's clock from its PCRs,
// time passing with no packets, the first occurrence and end of an
// indicator, the rates; and the section reassembly beneath it.
#include "ts_health.h"
#include "ts_stream_builder.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

using namespace ts_test;

namespace {

Bytes file_of(const std::vector<Timed> &stream) {
    Bytes file;
    for (const Timed &timed : stream)
        file.insert(file.end(), timed.packet.begin(), timed.packet.end());
    return file;
}

struct FileCase {
    const char *name;
    void (*setup)(Plan &);
    Counts expected;
};

// Every slot holds one packet: the file's rate is constant, 10000 packets
// a second. The clock starts at the second PCR (40.3 ms), which it calls
// 40 ms, so the last packet (2999.9 ms) is at 2999.6 ms whatever the PCRs do.
const FileCase FILE_CASES[] = {
    {"clean", [](Plan &) {}, {}},
    {"PAT gap 500 ms", [](Plan &p) { p.pat.gap_at(1000, 5000); }, {}},
    {"PAT gap 501 ms", [](Plan &p) { p.pat.gap_at(1000, 5010); }, {{"pat_error", 1}}},
    {"PCR 100.2 ms apart",
     [](Plan &p) { p.pcr.gap_at(4003, 1002); },
     {{"pcr_repetition_error", 1}, {"pcr_discontinuity_error", 1}}},
    {"PCR jumps back an hour, flagged: the clock does not bend",
     [](Plan &p) {
         p.pcr_start = 7200 * PCR_HZ;
         p.pcr_jump_slot = 12003;
         p.pcr_jump = -3600 * PCR_HZ;
         p.pcr_jump_flagged = true;
     },
     {}},
    {"PCR jumps forward, unflagged: counted, the clock does not bend",
     [](Plan &p) {
         p.pcr_jump_slot = 12003;
         p.pcr_jump = 60 * PCR_HZ;
     },
     {{"pcr_discontinuity_error", 1}}},
};

void PrintTo(const FileCase &c, std::ostream *out) {
    *out << c.name;
}

class FileClock : public testing::TestWithParam<FileCase> {};

TEST_P(FileClock, TimesPacketsByTheirPosition) {
    Plan plan;
    GetParam().setup(plan);
    const Bytes file = file_of(generate(plan));
    const auto health = std::make_unique<TsHealth>();
    // Reads of any size: 7 packets, then what is left in one.
    const size_t first = 7 * TS_PACKET_SIZE;
    EXPECT_EQ(health->take_file(file.data(), first, TS_PACKET_SIZE), 7u);
    health->take_file(file.data() + first, file.size() - first, TS_PACKET_SIZE);
    EXPECT_EQ(nonzero(health->counters()), GetParam().expected);
    EXPECT_NEAR(static_cast<double>(health->stream_time_ns()), 2999.6e6, 0.01e6);
    EXPECT_EQ(health->counters().ts_rate_bps, 10000u * 188 * 8);
}

std::string file_case_name(const testing::TestParamInfo<FileCase> &info) {
    std::string name;
    for (const char *c = info.param.name; *c != '\0'; ++c)
        name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(TsHealth, FileClock, testing::ValuesIn(FILE_CASES), file_case_name);

// A stream of variable rate, as a muxer without a fixed rate writes it: a
// PCR every 40 ms, then PAT and PMT, then in turn 2 and 300 packets of
// data. Timed at the rate of the interval before, the burst after a quiet
// interval would run the clock 240 ms past the next PCR.
TEST(TsHealthFileClock, ABurstAfterAQuietIntervalDoesNotRunTheClockAhead) {
    constexpr int DATA_PID = 0x100;
    Bytes file;
    int cc = 0, pat_cc = 0, pmt_cc = 0;
    const auto append = [&file](const Packet &packet) {
        file.insert(file.end(), packet.begin(), packet.end());
    };
    for (int interval = 0; interval < 100; ++interval) {
        Header pcr{DATA_PID, cc};
        pcr.pcr = int64_t{interval} * PCR_HZ / 25;
        append(make_packet(pcr, {}, 7));
        cc = (cc + 1) & 0x0F;
        append(section_packet(TS_PID_PAT, pat_cc++ & 0x0F, pat_section({{1, 0x1000}})));
        append(section_packet(0x1000, pmt_cc++ & 0x0F,
                              pmt_section(1, DATA_PID, {{0x06, DATA_PID, {}}})));
        for (int i = 0; i < (interval % 2 == 0 ? 2 : 300); ++i) {
            append(make_packet(Header{DATA_PID, cc}, {}, static_cast<uint32_t>(i)));
            cc = (cc + 1) & 0x0F;
        }
    }
    const auto health = std::make_unique<TsHealth>();
    health->take_file(file.data(), file.size(), TS_PACKET_SIZE);
    EXPECT_EQ(nonzero(health->counters()), Counts{});
    // The last PCR is at 3960 ms; the packets after it stop at when the next is due.
    EXPECT_LE(health->stream_time_ns(), 4000000000);
    EXPECT_GE(health->stream_time_ns(), 3960000000);
}

void feed(TsHealth &health, const std::vector<Timed> &stream) {
    for (const Timed &timed : stream)
        health.take(timed.packet.data(), timed.packet.size(), TS_PACKET_SIZE, timed.ns);
}

TEST(TsHealthTime, AnIndicatorBeginsAtItsFirstCountAndEndsAfterAQuietSecond) {
    Plan plan;
    plan.pat.gap_at(1000, 7000); // 100 ms, then the next PAT at 800 ms
    const auto health = std::make_unique<TsHealth>();
    feed(*health, generate(plan));
    TsHealthEvent begins, ends, none;
    ASSERT_TRUE(health->next_event(begins));
    ASSERT_TRUE(health->next_event(ends));
    EXPECT_FALSE(health->next_event(none));
    EXPECT_EQ(begins.indicator, TsIndicator::pat_error);
    EXPECT_TRUE(begins.begins);
    EXPECT_EQ(begins.pid, 0);
    EXPECT_EQ(begins.count, 1u);
    // Overdue checks run every 10 ms of stream time.
    EXPECT_GT(begins.time_ns, 600000000);
    EXPECT_LE(begins.time_ns, 610000000);
    EXPECT_EQ(ends.indicator, TsIndicator::pat_error);
    EXPECT_FALSE(ends.begins);
    EXPECT_GE(ends.time_ns, 1800000000);
    EXPECT_LE(ends.time_ns, 1810000000);
    EXPECT_EQ(health->counters().pat_error, 1u);
}

TEST(TsHealthTime, WithNoPacketsWhatIsOverdueCountsOnceAndRatesFall) {
    Plan plan;
    plan.slots = 10000; // 1 s
    const auto health = std::make_unique<TsHealth>();
    feed(*health, generate(plan));
    for (int64_t ms = 1000; ms <= 1700; ms += 50)
        health->tick(ms * 1000000);
    // The PAT, the PMT, the PCR, and the PTS of video and audio: 5 s is too
    // soon for the PIDs themselves.
    const Counts expected = {
        {"pat_error", 1}, {"pmt_error", 1}, {"pcr_repetition_error", 1}, {"pts_error", 2}};
    EXPECT_EQ(nonzero(health->counters()), expected);
    health->tick(6100000000);
    EXPECT_EQ(health->counters().pid_error, 3u);
    EXPECT_EQ(health->counters().pat_error, 1u);
    EXPECT_EQ(health->counters().ts_rate_bps, 0u);
    EXPECT_EQ(health->counters().pids[VIDEO_PID].rate_bps, 0u);
    EXPECT_GT(health->counters().pids[VIDEO_PID].packets, 0u);
}

TEST(TsHealthTime, RatesPerPid) {
    Plan plan;
    const auto health = std::make_unique<TsHealth>();
    feed(*health, generate(plan));
    const TsHealthCounters &counters = health->counters();
    // PAT every 100 ms and audio every 24 ms: 10 and 41 or 42 packets a second.
    EXPECT_EQ(counters.pids[0].rate_bps, 10u * 1504);
    EXPECT_NEAR(counters.pids[AUDIO_PID].rate_bps, 1000.0 / 24 * 1504, 1504);
    EXPECT_EQ(counters.ts_rate_bps, 10000u * 1504);
    EXPECT_EQ(counters.pids[0].packets, 30u);
}

// Section reassembly: payloads in, whole sections out.
struct Piece {
    Bytes payload;
    bool unit_start;
    bool lost_before = false;
};

class RecordingSink final : public SectionSink {
  public:
    void section_starts(uint8_t table_id) override { starts.push_back(table_id); }
    void section_ends(const Section &section) override {
        const char *crc[] = {"none", "good", "bad"};
        ends.push_back(std::to_string(section.table_id) + ":" + std::to_string(section.length) +
                       ":" + crc[static_cast<int>(section.crc)] +
                       (section.bytes != nullptr ? ":kept" : ""));
    }
    std::vector<uint8_t> starts;
    std::vector<std::string> ends;
};

Bytes cat() {
    return cat_section();
}
Bytes big() { // 12 + 4 + 60 x 5: 316 bytes
    std::vector<StreamEntry> streams;
    for (int i = 0; i < 60; ++i)
        streams.push_back({0x06, 0x200 + i, {}});
    return pmt_section(7, 0x200, streams);
}
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}
Bytes slice(const Bytes &bytes, size_t from, size_t to) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}
Bytes bad_cat() {
    Bytes section = cat();
    section[5] ^= 0x02;
    return section;
}

struct AssemblyCase {
    const char *name;
    std::vector<Piece> (*pieces)();
    std::vector<std::string> ends;
};

const AssemblyCase ASSEMBLY_CASES[] = {
    {"one section, then stuffing",
     [] {
         return std::vector<Piece>{{join({{0}, cat(), {0xFF, 0xFF}}), true}};
     },
     {"1:12:good:kept"}},
    {"two sections in a payload",
     [] {
         return std::vector<Piece>{{join({{0}, cat(), big()}), true}};
     },
     {"1:12:good:kept", "2:316:good:kept"}},
    {"a section across three payloads, another after it",
     [] {
         const Bytes b = big();
         return std::vector<Piece>{{join({{0}, slice(b, 0, 183)}), true},
                                   {slice(b, 183, 300), false},
                                   {join({{16}, slice(b, 300, 316), cat()}), true}};
     },
     {"2:316:good:kept", "1:12:good:kept"}},
    {"a header cut after two bytes",
     [] {
         return std::vector<Piece>{{join({{0}, slice(cat(), 0, 2)}), true},
                                   {slice(cat(), 2, 12), false}};
     },
     {"1:12:good:kept"}},
    {"cut short by the next unit start",
     [] {
         return std::vector<Piece>{{join({{0}, slice(big(), 0, 100)}), true},
                                   {join({{0}, cat()}), true}};
     },
     {"1:12:good:kept"}},
    {"a packet lost on the way",
     [] {
         return std::vector<Piece>{{join({{0}, slice(big(), 0, 183)}), true},
                                   {slice(big(), 183, 316), false, true}};
     },
     {}},
    {"a continuation with no start",
     [] {
         return std::vector<Piece>{{slice(cat(), 3, 12), false}};
     },
     {}},
    {"a pointer past the payload",
     [] {
         return std::vector<Piece>{{join({{20}, cat()}), true}};
     },
     {}},
    {"a bad CRC_32",
     [] {
         return std::vector<Piece>{{join({{0}, bad_cat()}), true}};
     },
     {"1:12:bad:kept"}},
    {"a short-form section carries no CRC_32",
     [] {
         return std::vector<Piece>{{{0, 0x70, 0x70, 0x05, 1, 2, 3, 4, 5}, true}};
     },
     {"112:8:none:kept"}},
};

void PrintTo(const AssemblyCase &c, std::ostream *out) {
    *out << c.name;
}

class SectionAssembly : public testing::TestWithParam<AssemblyCase> {};

TEST_P(SectionAssembly, GivesTheWholeSections) {
    uint8_t buffer[1024];
    SectionAssembler assembler;
    assembler.lend(buffer, sizeof buffer);
    RecordingSink sink;
    for (const Piece &piece : GetParam().pieces()) {
        if (piece.lost_before)
            assembler.drop();
        assembler.take(piece.payload.data(), static_cast<int>(piece.payload.size()),
                       piece.unit_start, sink);
    }
    EXPECT_EQ(sink.ends, GetParam().ends);
}

INSTANTIATE_TEST_SUITE_P(TsHealth, SectionAssembly, testing::ValuesIn(ASSEMBLY_CASES),
                         [](const testing::TestParamInfo<AssemblyCase> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c != '\0'; ++c)
                                 name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// A section starts only where a pointer_field says: what follows a section's
// end in a payload that starts none is filler.
TEST(SectionAssembly, ChecksWhatItCannotKeepAndTellsEachStartAtOnce) {
    uint8_t buffer[64];
    SectionAssembler assembler;
    assembler.lend(buffer, sizeof buffer);
    RecordingSink sink;
    const Bytes b = big();
    assembler.take(join({{0}, slice(b, 0, 183)}).data(), 184, true, sink);
    EXPECT_EQ(sink.starts, std::vector<uint8_t>{2});
    const Bytes rest = join({slice(b, 183, 316), {0x40, 0xF0}});
    assembler.take(rest.data(), static_cast<int>(rest.size()), false, sink);
    EXPECT_EQ(sink.ends, std::vector<std::string>{"2:316:good"});
    EXPECT_EQ(sink.starts, std::vector<uint8_t>{2});
    const Bytes next = {0, 0x40, 0xF0};
    assembler.take(next.data(), static_cast<int>(next.size()), true, sink);
    EXPECT_EQ(sink.starts, (std::vector<uint8_t>{2, 0x40}));
    EXPECT_EQ(sink.ends.size(), 1u);
}

} // namespace
