// Loss repair from row and column FEC, on hand-made matrices whose FEC bytes
// are worked out by hand in the comments.
#include "driver/fec_repair.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using boardsim::FecKind;
using boardsim::FecRepair;
using boardsim::FecShape;
using boardsim::FecVerdict;
using boardsim::MediaSequencer;
using boardsim::SequencerLimits;

namespace {

using Bytes = std::vector<uint8_t>;

struct FecFields {
    uint16_t sn_base = 0;
    uint8_t offset = 1;
    uint8_t na = 1;
    bool d_bit = true;
    uint16_t length_recovery = 0;
    uint8_t pt_recovery = 33;
    uint32_t ts_recovery = 0;
    Bytes payload;
};

// The datagram as a sender puts it on the wire, written out byte by byte.
Bytes fec_datagram(const FecFields &f) {
    Bytes d = {0x80, 0x60, 0x12, 0x34, 0, 0, 0, 0, 0xF9, 0x10, 0x5C, 0x66};
    const Bytes header = {static_cast<uint8_t>(f.sn_base >> 8),
                          static_cast<uint8_t>(f.sn_base),
                          static_cast<uint8_t>(f.length_recovery >> 8),
                          static_cast<uint8_t>(f.length_recovery),
                          f.pt_recovery,
                          0,
                          0,
                          0,
                          static_cast<uint8_t>(f.ts_recovery >> 24),
                          static_cast<uint8_t>(f.ts_recovery >> 16),
                          static_cast<uint8_t>(f.ts_recovery >> 8),
                          static_cast<uint8_t>(f.ts_recovery),
                          static_cast<uint8_t>(f.d_bit ? 0x40 : 0),
                          f.offset,
                          f.na,
                          0};
    d.insert(d.end(), header.begin(), header.end());
    d.insert(d.end(), f.payload.begin(), f.payload.end());
    return d;
}

class Recorder : public MediaSequencer::Sink {
  public:
    void deliver(const uint8_t *payload, size_t length) override {
        delivered.emplace_back(payload, payload + length);
    }
    std::vector<Bytes> delivered;
};

// A media buffer that never gives up on its own (everything happens at time
// 0), with the repair on top of it.
struct Receiver {
    explicit Receiver(SequencerLimits limits = {400, 1000000}) : media(recorder, limits) {}
    void packet(uint16_t sequence, const Bytes &payload, uint32_t timestamp = 0) {
        media.on_packet(sequence, payload.data(), payload.size(), 0, timestamp);
        repair.repair();
    }
    FecVerdict fec(FecKind kind, const FecFields &fields) {
        const Bytes d = fec_datagram(fields);
        return repair.on_fec(kind, d.data(), d.size());
    }
    Recorder recorder;
    MediaSequencer media;
    FecRepair repair{media};
};

} // namespace

TEST(FecPacket, AccessorsReadEachFieldOfTheHeader) {
    const uint8_t h[16] = {0xFF, 0xFE, 0x05, 0x24, 0xA1, 0x01, 0x02, 0x03,
                           0x12, 0x34, 0x56, 0x78, 0xEB, 0x0A, 0x05, 0x7F};
    EXPECT_EQ(boardsim::fec_sn_base(h), 65534);
    EXPECT_EQ(boardsim::fec_length_recovery(h), 1316);
    EXPECT_TRUE(boardsim::fec_e_bit(h));
    EXPECT_EQ(boardsim::fec_pt_recovery(h), 33);
    EXPECT_EQ(boardsim::fec_mask(h), 0x010203u);
    EXPECT_EQ(boardsim::fec_ts_recovery(h), 0x12345678u);
    EXPECT_TRUE(boardsim::fec_n_bit(h)); // 0xEB = 1 1 101 011
    EXPECT_TRUE(boardsim::fec_d_bit(h));
    EXPECT_EQ(boardsim::fec_type(h), 5);
    EXPECT_EQ(boardsim::fec_index(h), 3);
    EXPECT_EQ(boardsim::fec_offset(h), 10);
    EXPECT_EQ(boardsim::fec_na(h), 5);
    EXPECT_EQ(boardsim::fec_sn_base_ext(h), 0x7F);
}

// Nine packets of a 3 x 3 matrix, each with one bit of a 16-bit word set, so
// the XOR of any of them is the OR of their bits and reads off the drawing:
//
//             col 0    col 1    col 2        row FEC (SNBase, Offset 1, NA 3)
//   row 0:   k0 0001  k1 0002  k2 0004   ->  R0 = 0007  (base + 0)
//   row 1:   k3 0008  k4 0010  k5 0020   ->  R1 = 0038  (base + 3)
//   row 2:   k6 0040  k7 0080  k8 0100   ->  R2 = 01C0  (base + 6)
//   column FEC:  C0 = 0049  C1 = 0092  C2 = 0124  (base + c, Offset 3, NA 3)
//   Unprotected packets come before (0400, sequence number base - 1) and
//   after (k9 0200), so that every loss is a gap between received packets.
//
// Packet k has sequence number base + k; three payloads of 2 bytes give length
// recovery 2 ^ 2 ^ 2 = 2 and PT recovery 33 ^ 33 ^ 33 = 33.
namespace {

const Bytes LEAD = {0x04, 0x00};

Bytes bit_payload(int k) {
    const int word = 1 << k;
    return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

struct MatrixFec {
    const char *name;
    FecKind kind;
    int first; // k of the first protected packet
    Bytes payload;
};

const MatrixFec MATRIX_FEC[] = {
    {"R0", FecKind::row, 0, {0x00, 0x07}},    {"R1", FecKind::row, 3, {0x00, 0x38}},
    {"R2", FecKind::row, 6, {0x01, 0xC0}},    {"C0", FecKind::column, 0, {0x00, 0x49}},
    {"C1", FecKind::column, 1, {0x00, 0x92}}, {"C2", FecKind::column, 2, {0x01, 0x24}},
};

// With `timestamps`, packet k is stamped with its payload word << 16, so TS
// recovery is the FEC payload word << 16.
void send_matrix_fec(Receiver &r, uint16_t base, const std::string &name, bool timestamps = false) {
    for (const MatrixFec &m : MATRIX_FEC) {
        if (name != m.name)
            continue;
        const bool row = m.kind == FecKind::row;
        FecFields f;
        f.sn_base = static_cast<uint16_t>(base + m.first);
        f.offset = row ? 1 : 3;
        f.na = 3;
        f.d_bit = row;
        f.length_recovery = 2;
        f.pt_recovery = 33;
        f.payload = m.payload;
        if (timestamps)
            f.ts_recovery = static_cast<uint32_t>(m.payload[0] << 8 | m.payload[1]) << 16;
        ASSERT_EQ(r.fec(m.kind, f), FecVerdict::ok) << name;
        return;
    }
    FAIL() << "no FEC packet " << name;
}

} // namespace

TEST(FecRepair, RebuildsLossesOfTheMatrix) {
    struct Case {
        const char *what;
        uint16_t base;
        std::vector<int> lost;
        std::vector<std::string> fec; // in order of arrival
        bool fec_first;               // all FEC before the media
        std::vector<int> unrepaired;
    };
    const Case cases[] = {
        {"single loss in a row", 100, {4}, {"R1"}, false, {}},
        {"single loss in a column", 100, {4}, {"C1"}, false, {}},
        {"a burst of L losses, by the columns",
         100,
         {3, 4, 5},
         {"R1", "C0", "C1", "C2"},
         false,
         {}},
        // R1 and C1 lack two each; R0 rebuilds k1, then C1 k4, then R1 k3.
        {"row before column, each repair completing the next",
         100,
         {1, 3, 4},
         {"R1", "C1", "R0"},
         false,
         {}},
        // C0 rebuilds k3, then R1 k4, then C1 k1.
        {"column before row", 100, {1, 3, 4}, {"C1", "C0", "R1"}, false, {}},
        {"FEC before the media", 100, {0, 1, 4, 7}, {"R0", "R1", "R2", "C0", "C1", "C2"}, true, {}},
        // Every row and column through the square lacks two packets.
        {"a square of four cannot be repaired",
         100,
         {0, 1, 3, 4},
         {"R0", "R1", "R2", "C0", "C1", "C2"},
         false,
         {0, 1, 3, 4}},
        // 65533 + k: R1 and C0..C2 protect numbers on both sides of the wrap,
        // C2 protects 65535, 2, 5.
        {"sequence numbers wrap at 65535", 65533, {2, 3, 5}, {"R0", "R1", "C0", "C2"}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Receiver r;
        const auto send_fec = [&] {
            for (const std::string &name : c.fec)
                send_matrix_fec(r, c.base, name);
        };
        if (c.fec_first)
            send_fec();
        r.packet(static_cast<uint16_t>(c.base - 1), LEAD);
        for (int k = 0; k < 10; ++k)
            if (std::find(c.lost.begin(), c.lost.end(), k) == c.lost.end())
                r.packet(static_cast<uint16_t>(c.base + k), bit_payload(k));
        if (!c.fec_first)
            send_fec();
        r.media.flush();
        std::vector<Bytes> expected = {LEAD};
        for (int k = 0; k < 10; ++k)
            if (std::find(c.unrepaired.begin(), c.unrepaired.end(), k) == c.unrepaired.end())
                expected.push_back(bit_payload(k));
        EXPECT_EQ(r.recorder.delivered, expected);
        EXPECT_EQ(r.media.counters().recovered, c.lost.size() - c.unrepaired.size());
        EXPECT_EQ(r.media.counters().lost, c.unrepaired.size());
    }
}

TEST(FecRepair, RebuiltPacketsGetTheirTimestampFromTsRecovery) {
    const auto timestamp_of_k = [](int k) { return uint32_t{1} << (16 + k); };
    const struct {
        std::vector<int> lost;
        std::vector<std::string> fec;
    } cases[] = {{{4}, {"R1"}}, {{4}, {"C1"}}, {{1, 3, 4}, {"R1", "C1", "R0"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fec.back());
        Receiver r;
        r.packet(99, LEAD, 0xFFFFFFFF);
        for (int k = 0; k < 10; ++k)
            if (std::find(c.lost.begin(), c.lost.end(), k) == c.lost.end())
                r.packet(static_cast<uint16_t>(100 + k), bit_payload(k), timestamp_of_k(k));
        for (const std::string &name : c.fec)
            send_matrix_fec(r, 100, name, true);
        r.media.flush();
        EXPECT_EQ(r.media.counters().recovered, c.lost.size());
        for (int k = 0; k < 10; ++k) {
            uint32_t timestamp = 0;
            ASSERT_TRUE(r.media.timestamp_of(static_cast<uint16_t>(100 + k), timestamp)) << k;
            EXPECT_EQ(timestamp, timestamp_of_k(k)) << k;
        }
    }
}

// One row of three packets of different lengths; the FEC payload is as long
// as the longest, the shorter ones count as zero-padded:
//
//   seq 6:  47              unprotected, before the row
//   seq 7:  A1              length 1
//   seq 8:  B1 B2 B3        length 3
//   seq 9:  C1 C2           length 2
//   seq 10: 47              unprotected, after the row
//   row FEC: A1^B1^C1 = D1, B2^C2 = 70, B3; length recovery 1 ^ 3 ^ 2 = 0
TEST(FecRepair, RebuildsPayloadsOfDifferentLengths) {
    const Bytes a = {0xA1}, b = {0xB1, 0xB2, 0xB3}, c = {0xC1, 0xC2};
    struct Case {
        const char *what;
        uint16_t lost;
        uint16_t length_recovery;
        uint8_t pt_recovery;
        Bytes fec_payload;
        bool repaired;
    };
    const Case cases[] = {
        {"the shortest", 7, 0, 33, {0xD1, 0x70, 0xB3}, true},
        {"the longest", 8, 0, 33, {0xD1, 0x70, 0xB3}, true},
        {"one in between", 9, 0, 33, {0xD1, 0x70, 0xB3}, true},
        // 0 ^ 33 ^ 33 is no MPEG-2 TS payload type.
        {"a PT recovery that does not give 33", 8, 0, 0, {0xD1, 0x70, 0xB3}, false},
        // 7 ^ 1 ^ 2 = 4 bytes, longer than the FEC payload.
        {"a length beyond the FEC payload", 8, 7, 33, {0xD1, 0x70, 0xB3}, false},
        // The 3 bytes of the received B cannot lie in a 2-byte XOR.
        {"a FEC payload shorter than a packet it protects", 9, 0, 33, {0xD1, 0x70}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Receiver r;
        const Bytes *payloads[] = {&a, &b, &c};
        r.packet(6, {0x47});
        for (uint16_t s = 7; s <= 9; ++s)
            if (s != k.lost)
                r.packet(s, *payloads[s - 7]);
        r.packet(10, {0x47});
        FecFields f;
        f.sn_base = 7;
        f.na = 3;
        f.length_recovery = k.length_recovery;
        f.pt_recovery = k.pt_recovery;
        f.payload = k.fec_payload;
        EXPECT_EQ(r.fec(FecKind::row, f), FecVerdict::ok);
        r.media.flush();
        std::vector<Bytes> expected = {{0x47}};
        for (uint16_t s = 7; s <= 9; ++s)
            if (s != k.lost || k.repaired)
                expected.push_back(*payloads[s - 7]);
        expected.push_back({0x47});
        EXPECT_EQ(r.recorder.delivered, expected);
        EXPECT_EQ(r.media.counters().recovered, k.repaired ? 1u : 0u);
    }
}

// The column FEC of a 20 x 5 matrix follows the last row: the loss of the
// first packet of column 0 (seq 1000) is repaired 80 packets later, by
// C0 = 00 ^ 14 ^ 28 ^ 3C ^ 50 = 50 (packet 1000 + k carries the byte k; an
// unprotected packet 999 comes first).
TEST(FecRepair, HoldCoversTheWholeMatrixOnlyWithTheFecBound) {
    struct Case {
        const char *what;
        SequencerLimits limits;
        bool repaired;
    };
    const Case cases[] = {
        {"the hold for the learnt 20 x 5 matrix", boardsim::fec_hold_limits({20, 5}), true},
        {"the hold before the matrix is known", boardsim::fec_hold_limits({}), true},
        {"the hold of a stream without FEC", SequencerLimits{}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Receiver r(c.limits);
        r.packet(999, {0xFF});
        for (int k = 1; k <= 80; ++k)
            r.packet(static_cast<uint16_t>(1000 + k), {static_cast<uint8_t>(k)});
        FecFields column;
        column.sn_base = 1000;
        column.offset = 20;
        column.na = 5;
        column.d_bit = false;
        column.length_recovery = 1; // five lengths of 1
        column.payload = {0x50};
        EXPECT_EQ(r.fec(FecKind::column, column), FecVerdict::ok);
        r.media.flush();
        EXPECT_EQ(r.media.counters().recovered, c.repaired ? 1u : 0u);
        EXPECT_EQ(r.media.counters().lost, c.repaired ? 0u : 1u);
        if (c.repaired) {
            ASSERT_EQ(r.recorder.delivered.size(), 82u);
            EXPECT_EQ(r.recorder.delivered[1], Bytes{0x00});
        }
    }
    EXPECT_EQ(boardsim::fec_hold_limits({}).hold_packets, 180u); // 20 x (5 + 4)
    EXPECT_EQ(boardsim::fec_hold_limits({1, 4}).hold_packets, SequencerLimits{}.hold_packets);
}

TEST(FecRepair, ChecksEachFecPacket) {
    const auto with = [](auto change) {
        FecFields f;
        f.sn_base = 10;
        f.payload = {0x47};
        change(f);
        return fec_datagram(f);
    };
    const auto row = [&](uint8_t offset, uint8_t na, bool d) {
        return with([&](FecFields &f) { f.offset = offset, f.na = na, f.d_bit = d; });
    };
    Bytes short_header = row(1, 5, true);
    short_header.resize(27);
    Bytes no_payload = row(1, 5, true);
    no_payload.resize(28);
    const auto changed = [&](size_t at, uint8_t value) {
        Bytes d = row(1, 5, true);
        d[at] = value;
        return d;
    };
    struct Case {
        const char *what;
        FecKind kind;
        Bytes datagram;
        FecVerdict verdict;
    };
    const Case cases[] = {
        {"a row of 5", FecKind::row, row(1, 5, true), FecVerdict::ok},
        {"a column of 5 x 4", FecKind::column, row(5, 4, false), FecVerdict::ok},
        {"a column of 1 x 4 carries the D bit", FecKind::column, row(1, 4, true), FecVerdict::ok},
        {"shorter than the headers", FecKind::row, short_header, FecVerdict::bad_header},
        {"no FEC payload", FecKind::row, no_payload, FecVerdict::bad_header},
        {"RTP version 1", FecKind::row, changed(0, 0x40), FecVerdict::bad_header},
        {"payload type 97", FecKind::row, changed(1, 97), FecVerdict::bad_header},
        {"a mask", FecKind::row, changed(19, 1), FecVerdict::bad_header},
        {"the N bit", FecKind::row, changed(24, 0xC0), FecVerdict::bad_header},
        {"type 1 (not XOR)", FecKind::row, changed(24, 0x48), FecVerdict::bad_header},
        {"index 1", FecKind::row, changed(24, 0x41), FecVerdict::bad_header},
        {"Offset 0", FecKind::row, changed(25, 0), FecVerdict::bad_header},
        {"NA 0", FecKind::row, changed(26, 0), FecVerdict::bad_header},
        {"SNBase extension bits", FecKind::row, changed(27, 1), FecVerdict::bad_header},
        {"a row without the D bit", FecKind::row, row(1, 5, false), FecVerdict::bad_row},
        {"a column of Offset 5 with the D bit", FecKind::column, row(5, 4, true),
         FecVerdict::bad_row},
        {"a column of Offset 1 without the D bit", FecKind::column, row(1, 4, false),
         FecVerdict::bad_row},
        {"a column of 21 rows", FecKind::column, row(4, 21, false), FecVerdict::bad_row},
        {"a column of 11 x 10 > 100", FecKind::column, row(11, 10, false), FecVerdict::bad_row},
        {"a row of 21 columns", FecKind::row, row(1, 21, true), FecVerdict::bad_col},
        {"a row of Offset 2", FecKind::row, row(2, 5, true), FecVerdict::bad_offset},
        {"a column of Offset 21", FecKind::column, row(21, 4, false), FecVerdict::bad_offset},
    };
    for (const Case &c : cases) {
        Receiver r;
        EXPECT_EQ(r.repair.on_fec(c.kind, c.datagram.data(), c.datagram.size()), c.verdict)
            << c.what;
        // Only a usable packet teaches the matrix.
        EXPECT_EQ(r.repair.shape() != FecShape{}, c.verdict == FecVerdict::ok) << c.what;
    }
}

TEST(FecRepair, LearnsTheMatrixAndCountsStreamsThatDisagree) {
    Receiver r;
    const auto packet = [](uint16_t sn_base, uint8_t offset, uint8_t na) {
        FecFields f;
        f.sn_base = sn_base;
        f.offset = offset;
        f.na = na;
        f.d_bit = offset == 1;
        f.length_recovery = 1;
        f.payload = {0x00};
        return f;
    };
    EXPECT_EQ(r.fec(FecKind::row, packet(0, 1, 5)), FecVerdict::ok);
    EXPECT_EQ(r.repair.shape(), (FecShape{5, 0}));
    EXPECT_EQ(r.fec(FecKind::column, packet(0, 5, 4)), FecVerdict::ok);
    EXPECT_EQ(r.repair.shape(), (FecShape{5, 4}));
    // The sender changes to 4 x 4: each stream disagrees once with the other.
    EXPECT_EQ(r.fec(FecKind::column, packet(20, 4, 4)), FecVerdict::bad_offset);
    EXPECT_EQ(r.repair.shape(), (FecShape{4, 4}));
    EXPECT_EQ(r.fec(FecKind::row, packet(20, 1, 4)), FecVerdict::ok);
    EXPECT_EQ(r.fec(FecKind::row, packet(24, 1, 5)), FecVerdict::bad_col);
    EXPECT_EQ(r.repair.shape(), (FecShape{5, 4}));

    // A packet that disagrees is still used: what it protects is its own.
    //   seq 30: 01, seq 31: lost (0x02), seq 32: 04; row XOR 07.
    r.packet(30, {0x01});
    r.packet(32, {0x04});
    FecFields row = packet(30, 1, 3);
    row.payload = {0x07};
    EXPECT_EQ(r.fec(FecKind::row, row), FecVerdict::bad_col);
    EXPECT_EQ(r.media.counters().recovered, 1u);
    EXPECT_EQ(r.recorder.delivered.back(), Bytes{0x04});
    EXPECT_EQ(r.recorder.delivered[r.recorder.delivered.size() - 2], Bytes{0x02});
}

// The last packet of a stream is lost, so no later packet shows the gap; the
// row's FEC rebuilds it when the stream ends (the sockets are taken back).
//
//   seq 40: 0001   seq 41: 0002   seq 42: (lost)   ->  row FEC (40, 1, 3) = 0007
TEST(FecRepair, LostTailIsRebuiltWhenTheStreamEnds) {
    Receiver r;
    r.packet(40, {0x00, 0x01});
    r.packet(41, {0x00, 0x02});
    FecFields row;
    row.sn_base = 40;
    row.na = 3;
    row.length_recovery = 2;
    row.payload = {0x00, 0x07};
    EXPECT_EQ(r.fec(FecKind::row, row), FecVerdict::ok);
    EXPECT_EQ(r.recorder.delivered.size(), 2u); // while running, 42 may still come
    r.repair.repair_at_end();
    r.media.flush();
    EXPECT_EQ(r.recorder.delivered, (std::vector<Bytes>{{0x00, 0x01}, {0x00, 0x02}, {0x00, 0x04}}));
    EXPECT_EQ(r.media.counters().recovered, 1u);
    EXPECT_EQ(r.media.counters().lost, 0u);
}

// A packet the network holds back is not a loss: FEC rebuilds it only once
// more packets than the tolerance came after it, or when the buffer would
// give it up; the packet itself arriving after its rebuilt copy is counted as
// reordered, never as a duplicate.
TEST(FecRepair, LatePacketsAreWaitedForBeforeTheyAreRebuilt) {
    struct Case {
        const char *what;
        uint32_t tolerance;
        std::vector<std::string> steps; // "k4": media packet, "R1": FEC, "tick": 50 ms later
        size_t delivered_before_flush;
        uint32_t recovered, reordered, dropped;
    };
    const Case cases[] = {
        {"late by 4 within the tolerance",
         32,
         {"k0", "k1", "k2", "k3", "k5", "k6", "k7", "k8", "R1", "k4", "k9"},
         11,
         0,
         1,
         0},
        {"never comes: rebuilt when the hold time runs out",
         32,
         {"k0", "k1", "k2", "k3", "k5", "k6", "k7", "k8", "k9", "R1", "tick", "k4"},
         11,
         1,
         1,
         1},
        {"late beyond the tolerance: rebuilt first",
         2,
         {"k0", "k1", "k2", "k3", "k5", "k6", "k7", "k8", "R1", "k4", "k9"},
         11,
         1,
         1,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Receiver r({400, 50, c.tolerance});
        const uint16_t base = 200;
        uint64_t now = 1000;
        r.media.on_packet(static_cast<uint16_t>(base - 1), LEAD.data(), LEAD.size(), now);
        for (const std::string &step : c.steps) {
            if (step == "tick") {
                now += 50;
                r.media.on_tick(now);
            } else if (step[0] == 'k') {
                const int k = std::stoi(step.substr(1));
                const Bytes payload = bit_payload(k);
                r.media.on_packet(static_cast<uint16_t>(base + k), payload.data(), payload.size(),
                                  now);
                r.repair.repair();
            } else {
                send_matrix_fec(r, base, step);
            }
        }
        EXPECT_EQ(r.recorder.delivered.size(), c.delivered_before_flush);
        r.media.flush();
        std::vector<Bytes> expected = {LEAD};
        for (int k = 0; k < 10; ++k)
            expected.push_back(bit_payload(k));
        EXPECT_EQ(r.recorder.delivered, expected);
        const auto &counters = r.media.counters();
        EXPECT_EQ(counters.recovered, c.recovered);
        EXPECT_EQ(counters.reordered, c.reordered);
        EXPECT_EQ(counters.dropped, c.dropped);
        EXPECT_EQ(counters.duplicated, 0u);
        EXPECT_EQ(counters.lost, 0u);
    }
}
