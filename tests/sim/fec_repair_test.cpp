// Loss repair from row and column FEC, on hand-made matrices whose FEC bytes
// are worked out by hand in the comments.
#include "fec_test_matrix.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace fec_test;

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
