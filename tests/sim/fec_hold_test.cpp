// How long the media buffer waits for what FEC can rebuild: long enough for
// the whole matrix, and not so eagerly that a packet merely late is rebuilt
// ahead of its own arrival.
#include "fec_test_matrix.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace fec_test;

// The column FEC of a 20 x 5 matrix follows the last row: the loss of the
// first packet of column 0 (seq 1000) is repaired 80 packets later, by
// C0 = 00 ^ 14 ^ 28 ^ 3C ^ 50 = 50 (packet 1000 + k carries the byte k; an
// unprotected packet 999 comes first).
TEST(FecHold, HoldCoversTheWholeMatrixOnlyWithTheFecBound) {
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

// A packet the network holds back is not a loss: FEC rebuilds it only once
// more packets than the tolerance came after it, or when the buffer would
// give it up; the packet itself arriving after its rebuilt copy is counted as
// reordered, never as a duplicate.
TEST(FecHold, LatePacketsAreWaitedForBeforeTheyAreRebuilt) {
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
