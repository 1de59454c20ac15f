// The ceiling on the rate a file's PCRs may ask (--max-rate): the schedule's
// arithmetic, and the stream clock over a file of 1-tick PCR steps.
#include "pcr_clock.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// 188-byte packets at 3 Mbit/s take exactly this many ticks each.
constexpr int64_t CEILING_BPS = 3000000;
constexpr int64_t TICKS_AT_CEILING = 13536;

} // namespace

TEST(PcrCeiling, IntervalsAskingMoreAreSentAtTheCeiling) {
    struct Case {
        const char *what;
        std::vector<PcrSample> pcrs; // the first starts the clock at the first interval
        int64_t capped_index;        // the PCR ending the first capped interval; 0: none
        int64_t last_ticks;          // the stream clock at the last PCR
    };
    const int64_t half_rate = 2 * TICKS_AT_CEILING; // 1.5 Mbit/s
    const Case cases[] = {
        {"1-tick intervals from the first",
         {{0, 100, false}, {1, 101, false}, {2, 102, false}, {3, 103, false}},
         1,
         3 * TICKS_AT_CEILING},
        {"turning to 1-tick mid-way",
         {{0, 0, false},
          {10, 10 * half_rate, false},
          {20, 20 * half_rate, false},
          {21, 20 * half_rate + 1, false},
          {22, 20 * half_rate + 2, false}},
         21,
         20 * half_rate + 2 * TICKS_AT_CEILING},
        {"exactly at the ceiling",
         {{0, 0, false}, {10, 10 * TICKS_AT_CEILING, false}, {30, 30 * TICKS_AT_CEILING, false}},
         0,
         30 * TICKS_AT_CEILING},
        {"one tick short of the ceiling's time",
         {{0, 0, false},
          {10, 10 * TICKS_AT_CEILING, false},
          {20, 20 * TICKS_AT_CEILING - 1, false}},
         20,
         20 * TICKS_AT_CEILING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PcrSchedule schedule;
        const PcrSample &first = c.pcrs[0];
        pcr_schedule_start(schedule, first, c.pcrs[1].value - first.value,
                           c.pcrs[1].index - first.index, CEILING_BPS);
        int64_t previous = pcr_schedule_ticks(schedule, first.index);
        for (size_t i = 1; i < c.pcrs.size(); ++i) {
            const bool capped = c.capped_index != 0 && c.pcrs[i].index >= c.capped_index;
            EXPECT_EQ(pcr_schedule_add(schedule, c.pcrs[i]), capped) << i;
            const int64_t ticks = pcr_schedule_ticks(schedule, c.pcrs[i].index);
            // No interval is shorter than the ceiling's time for its packets.
            EXPECT_GE(ticks - previous, (c.pcrs[i].index - c.pcrs[i - 1].index) * TICKS_AT_CEILING)
                << i;
            previous = ticks;
        }
        EXPECT_EQ(previous, c.last_ticks);
        EXPECT_EQ(schedule.capped_index, c.capped_index);
        // Beyond the last PCR, at the latest rate: never above the ceiling.
        EXPECT_GE(pcr_schedule_ticks(schedule, c.pcrs.back().index + 100) - previous,
                  100 * TICKS_AT_CEILING);
    }
}

TEST(PcrCeiling, TheClockOfAOneTickFileRunsAtTheCeilingAndSaysSoOnce) {
    // Every packet carries a PCR one tick after the one before.
    constexpr int PACKETS = 1000;
    std::vector<uint8_t> stream(static_cast<size_t>(PACKETS) * TS_PACKET_SIZE, 0xFF);
    for (int i = 0; i < PACKETS; ++i) {
        uint8_t *packet = &stream[static_cast<size_t>(i) * TS_PACKET_SIZE];
        ts_set_header(packet, 0x100, TS_AFC_ADAPTATION, 0);
        packet[4] = TS_MAX_ADAPTATION_LENGTH;
        packet[5] = 0x10; // PCR_flag
        ts_set_pcr(packet, 5000 + i);
    }
    const int fd = memfd_create("one-tick", 0);
    ASSERT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    const PcrProbe probe = probe_pcr(stream.data(), stream.size(), TS_PACKET_SIZE, NO_PID);
    ASSERT_EQ(probe.interval_ticks, 1);
    testing::internal::CaptureStderr();
    PcrTimeline timeline;
    timeline.start(fd, TS_PACKET_SIZE, 1, probe, CEILING_BPS);
    int64_t previous = timeline.ticks(0);
    for (int64_t index = 1; index < 3 * PACKETS; ++index) { // three passes
        const int64_t ticks = timeline.ticks(index);
        ASSERT_GE(ticks - previous, TICKS_AT_CEILING) << index;
        previous = ticks;
    }
    const std::string said = testing::internal::GetCapturedStderr();
    close(fd);
    EXPECT_EQ(previous, (3 * PACKETS - 1) * TICKS_AT_CEILING);
    EXPECT_EQ(said, "The PCR of PID 256 (0x100) asks 40608.000 Mbps at packet 1; intervals "
                    "above --max-rate are sent at 3.000 Mbps\n");
}

// The comparison and the ceiling's ticks stay exact where the products leave
// 64 bits (the board's target has no 128-bit type to hold them).
TEST(PcrCeiling, TheArithmeticIsExactBeyond64Bits) {
    const struct {
        int64_t ticks, packets, bps;
        bool above;
        int64_t ceiling_ticks; // of `packets` at `bps`
    } cases[] = {
        // 188 * 8 * 27e6 = 40608000000 bit-ticks a packet.
        {27000000, 1000000000, 1000000000000, true, 40608000},
        {40608000, 1000000000, 1000000000000, false, 40608000},
        {40607999, 1000000000, 1000000000000, true, 40608000},
        {27000000, 1000000001, 999999999999, true, 40608001},
        {1, 1, 1000000, true, 40608},
        {40607, 1, 1000000, true, 40608},
        {40608, 1, 1000000, false, 40608},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ticks << " " << c.packets << " " << c.bps);
        EXPECT_EQ(pcr_above_ceiling(c.ticks, c.packets, c.bps), c.above);
        EXPECT_EQ(pcr_ceiling_ticks(c.packets, c.bps), c.ceiling_ticks);
    }
}
