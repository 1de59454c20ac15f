// The simulated driver's receive buffer: order, duplicates, gaps and repairs.
#include "driver/media_sequencer.h"

#include <gtest/gtest.h>
#include <vector>

using boardsim::MediaSequencer;
using boardsim::SequencerLimits;

namespace {

// Payloads carry their own sequence number, so the output shows the order.
class Recorder : public MediaSequencer::Sink {
  public:
    // A payload of the wrong length fails the test, but the assertion returns from this method
    // only, so nothing is recorded and the test runs on.
    void deliver(const uint8_t *payload, size_t length) override {
        ASSERT_EQ(length, 2u);
        order.push_back(static_cast<uint16_t>(payload[0] << 8 | payload[1]));
    }
    std::vector<uint16_t> order;
};

struct Fixture {
    // The default limits let four packets wait behind a gap and hold it for 50 units of the `now`
    // passed in.
    explicit Fixture(SequencerLimits limits = {4, 50}) : sequencer(recorder, limits) {}
    // All packets of one call arrive at the same `now`. With the default of 0 no time passes
    // between calls, so the hold time plays no part in tests that leave it out.
    void receive(std::initializer_list<int> sequences, uint64_t now = 0) {
        for (const int s : sequences) {
            const uint8_t payload[2] = {static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)};
            sequencer.on_packet(static_cast<uint16_t>(s), payload, 2, now);
        }
    }
    bool recover(int s) {
        const uint8_t payload[2] = {static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)};
        return sequencer.on_recovered(static_cast<uint16_t>(s), payload, 2);
    }
    // Must stay declared before the sequencer, which takes it at construction: members are built
    // in this order and destroyed in reverse.
    Recorder recorder;
    MediaSequencer sequencer;
};

std::vector<uint16_t> seq(std::initializer_list<int> values) {
    return std::vector<uint16_t>(values.begin(), values.end());
}

} // namespace

TEST(MediaSequencer, ReorderedAndDuplicatedPacketsComeOutOnceInOrder) {
    Fixture f;
    // The numbers wrap from 65535 to 0. 0 has to wait for 65535, whose late arrival is the one
    // reordered packet; the second 1 and the second 0 are the two duplicates.
    f.receive({65534, 0, 65535, 1, 1, 2, 0});
    EXPECT_EQ(f.recorder.order, seq({65534, 65535, 0, 1, 2}));
    EXPECT_EQ(f.sequencer.counters().reordered, 1u);
    EXPECT_EQ(f.sequencer.counters().duplicated, 2u);
    EXPECT_EQ(f.sequencer.counters().dropped, 0u);
}

TEST(MediaSequencer, GapIsGivenUpAfterTooManyPacketsWaitBehindIt) {
    Fixture f; // waits while up to 4 packets are behind the gap
    // 11 and 12 are missing and 13 to 16 are exactly the four packets allowed to wait, so just 10
    // comes out. 17 is the fifth and ends the wait.
    f.receive({10, 13, 14, 15, 16});
    EXPECT_EQ(f.recorder.order, seq({10}));
    f.receive({17});
    EXPECT_EQ(f.recorder.order, seq({10, 13, 14, 15, 16, 17}));
    // Has to refer to the live counters: the last check reads `reordered` through it after one
    // more packet has arrived.
    const auto &c = f.sequencer.counters();
    EXPECT_EQ(c.lost, 2u);
    EXPECT_EQ(c.dropped, 2u);
    EXPECT_EQ(c.dropped_events, 1u);
    EXPECT_EQ(c.dropped_maxburst, 2u);
    // The lost packet arriving now is too late; it is not written.
    f.receive({11});
    EXPECT_EQ(f.recorder.order.size(), 6u);
    EXPECT_EQ(c.reordered, 1u);
}

TEST(MediaSequencer, GapIsGivenUpAfterTheHoldTime) {
    Fixture f;
    // The gap at 2 shows at 1000. At 1049 it is 49 old and still held; at 1050 its age equals the
    // limit of 50, which is enough to give it up.
    f.receive({1, 3}, 1000);
    f.sequencer.on_tick(1049);
    EXPECT_EQ(f.recorder.order, seq({1}));
    f.sequencer.on_tick(1050);
    EXPECT_EQ(f.recorder.order, seq({1, 3}));
    EXPECT_EQ(f.sequencer.counters().lost, 1u);
}

TEST(MediaSequencer, RecoveredPacketsFillGapsAndCountAsDropped) {
    Fixture f;
    // Two gaps: 2 alone, then 4 and 5 together. That makes three dropped packets in two events
    // with a longest burst of 2, and repairing them all keeps `lost` at 0 without lowering
    // `dropped`.
    f.receive({1, 3, 6});
    EXPECT_TRUE(f.recover(2));
    EXPECT_FALSE(f.recover(2)); // already there
    EXPECT_FALSE(f.recover(1)); // already handed on
    EXPECT_EQ(f.recorder.order, seq({1, 2, 3}));
    // 5 is accepted while 4 is still missing; 4 then lets 4, 5 and 6 out in order.
    EXPECT_TRUE(f.recover(5));
    EXPECT_TRUE(f.recover(4));
    EXPECT_EQ(f.recorder.order, seq({1, 2, 3, 4, 5, 6}));
    const auto &c = f.sequencer.counters();
    EXPECT_EQ(c.recovered, 3u);
    EXPECT_EQ(c.lost, 0u);
    EXPECT_EQ(c.dropped, 3u);
    EXPECT_EQ(c.dropped_events, 2u);
    EXPECT_EQ(c.dropped_maxburst, 2u);
}

TEST(MediaSequencer, FlushAndRestartHandOnEverythingHeld) {
    // Limits too wide to be reached here, so only the restart can release 7 and 8 from behind the
    // missing 6.
    Fixture f({100, 1000});
    f.receive({5, 7, 8});
    f.sequencer.restart(); // a new sender
    EXPECT_EQ(f.recorder.order, seq({5, 7, 8}));
    // After the restart the jump from 8 to 40000 is no gap, so 6 remains the only packet counted
    // as lost.
    f.receive({40000, 40001});
    f.sequencer.flush();
    EXPECT_EQ(f.recorder.order, seq({5, 7, 8, 40000, 40001}));
    EXPECT_EQ(f.sequencer.counters().lost, 1u);
}

TEST(MediaSequencer, JumpBeyondTheBufferGivesUpWhatLiesBetween) {
    Fixture f({1000, 1000});
    // 1 to 999 are missing, 999 packets in a single burst. One packet waiting at time 0 reaches
    // neither limit, so 1000 comes out only with the flush.
    f.receive({0, 1000});
    EXPECT_EQ(f.recorder.order, seq({0}));
    f.sequencer.flush();
    EXPECT_EQ(f.recorder.order, seq({0, 1000}));
    EXPECT_EQ(f.sequencer.counters().lost, 999u);
    EXPECT_EQ(f.sequencer.counters().dropped_maxburst, 999u);
}

TEST(MediaSequencer, RepairSeesKnownGapsAndPayloadsHandedOn) {
    Fixture f;
    f.receive({1, 3});
    EXPECT_TRUE(f.sequencer.has_gap());
    EXPECT_TRUE(f.sequencer.waits_for(2));
    EXPECT_FALSE(f.sequencer.waits_for(4)); // nothing after it yet: not known to be missing
    EXPECT_TRUE(f.sequencer.can_take(4));   // but FEC may still fill it in at the end
    // The head is 2 now; half the buffer ahead of it is out of reach.
    EXPECT_FALSE(f.sequencer.can_take(2 + MediaSequencer::SLOTS / 2));
    EXPECT_FALSE(f.recover(2 + MediaSequencer::SLOTS / 2));
    EXPECT_TRUE(f.sequencer.handed_on(1));
    EXPECT_FALSE(f.sequencer.handed_on(2));
    // A row may span packets handed on before the loss.
    size_t length = 0;
    const uint8_t *payload = f.sequencer.payload_of(1, length);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(payload, payload + length), (std::vector<uint8_t>{0, 1}));
    EXPECT_TRUE(f.recover(2));
    EXPECT_FALSE(f.sequencer.has_gap());
    // A new stream's packet 1 is another packet.
    f.sequencer.restart();
    EXPECT_EQ(f.sequencer.payload_of(1, length), nullptr);
    f.receive({5, 1});
    EXPECT_EQ(f.sequencer.counters().duplicated, 0u);
}
