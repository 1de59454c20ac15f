// The PCR pacing: the schedule's arithmetic, the start-up probe, the stream
// clock over a file on disk, and the frames' departures on it.
#include "pcr_clock.h"
#include "temp_dir.h"
#include "ts_generator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t MS = PCR_HZ / 1000;

PcrSample at(int64_t index, int64_t value, bool discontinuity = false) {
    return {index, value, discontinuity};
}

// The PCRs of the pacing PID with their packet indexes, read back from a file.
std::vector<PcrSample> pcrs_of(const std::vector<uint8_t> &stream, int pid, size_t size = 188) {
    std::vector<PcrSample> samples;
    for (size_t at = 0; at + 188 <= stream.size(); at += size) {
        const uint8_t *packet = &stream[at];
        if (ts_pid(packet) == pid && ts_has_pcr(packet))
            samples.push_back(
                {static_cast<int64_t>(at / size), ts_pcr(packet), ts_discontinuity(packet)});
    }
    return samples;
}

} // namespace

TEST(PcrSchedule, PlacesPacketsBetweenPcrsByTheirPosition) {
    PcrSchedule schedule;
    // The first interval: 40 ms over 80 packets; the first PCR at packet 10.
    pcr_schedule_start(schedule, at(10, 5000 * MS), 40 * MS, 80);
    EXPECT_EQ(pcr_schedule_ticks(schedule, 0), 0);
    EXPECT_EQ(pcr_schedule_ticks(schedule, 10), 5 * MS); // before it: at the first rate
    EXPECT_FALSE(pcr_schedule_add(schedule, at(90, 5040 * MS)));
    EXPECT_EQ(pcr_schedule_ticks(schedule, 50), 25 * MS);
    EXPECT_EQ(pcr_schedule_ticks(schedule, 90), 45 * MS);
    // A slower interval: 40 ms over 20 packets.
    EXPECT_FALSE(pcr_schedule_add(schedule, at(110, 5080 * MS)));
    EXPECT_EQ(pcr_schedule_ticks(schedule, 100), 65 * MS);
    EXPECT_EQ(pcr_schedule_ticks(schedule, 110), 85 * MS);
    // After the last PCR: at the latest rate.
    EXPECT_EQ(pcr_schedule_ticks(schedule, 120), 105 * MS);
}

TEST(PcrSchedule, JumpsAndTheWrapNeitherStallNorHurry) {
    struct Case {
        const char *what;
        PcrSample next;
        bool reanchored;
        int64_t ticks; // the stream clock at the next sample
    };
    // From a PCR at packet 100 after a regular interval of 10 ms per 10 packets.
    const int64_t before_wrap = PCR_WRAP - 4 * MS;
    const Case cases[] = {
        {"regular", at(120, before_wrap + 30 * MS), false, 30 * MS},
        {"over the wrap of the base", at(120, 6 * MS), false, 10 * MS},
        {"flagged", at(120, before_wrap + 30 * MS, true), true, 20 * MS},
        {"backwards", at(120, before_wrap - 500 * MS), true, 20 * MS},
        {"standing still", at(120, before_wrap), true, 20 * MS},
        {"far forward", at(120, (before_wrap + 2 * PCR_HZ) % PCR_WRAP), true, 20 * MS},
        {"a mark without a PCR", PcrSample{120, 0, false, false}, true, 20 * MS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PcrSchedule schedule;
        pcr_schedule_start(schedule, at(90, before_wrap - 10 * MS), 10 * MS, 10);
        ASSERT_FALSE(pcr_schedule_add(schedule, at(100, before_wrap)));
        const int64_t base = pcr_schedule_ticks(schedule, 100);
        EXPECT_EQ(pcr_schedule_add(schedule, c.next), c.reanchored);
        EXPECT_EQ(pcr_schedule_ticks(schedule, 120) - base, c.ticks);
        EXPECT_EQ(pcr_schedule_ticks(schedule, 110) - base, c.ticks / 2);
    }
    // After a mark without a PCR the next PCR re-anchors too; then regular.
    PcrSchedule schedule;
    pcr_schedule_start(schedule, at(0, 0), 10 * MS, 10);
    pcr_schedule_add(schedule, PcrSample{10, 0, false, false});
    EXPECT_TRUE(pcr_schedule_add(schedule, at(20, 10 * MS)));
    EXPECT_FALSE(pcr_schedule_add(schedule, at(30, 20 * MS)));
    EXPECT_EQ(pcr_schedule_ticks(schedule, 30), 30 * MS);
}

TEST(PcrProbe, ChoosesThePidAndReadsTheFirstInterval) {
    PacedTsConfig config;
    config.seconds = 0.5;
    config.programs = 2;
    const auto two = generate_paced_ts(config);
    // The PCR PID of the first program, from PAT and PMT.
    EXPECT_EQ(pcr_pid_from_psi(two.data(), two.size(), 188), TSGEN_PCR_PID);
    PcrProbe probe = probe_pcr(two.data(), two.size(), 188, NO_PID);
    EXPECT_EQ(probe.pid, TSGEN_PCR_PID);
    EXPECT_NEAR(pcr_interval_bitrate(probe.interval_ticks, probe.interval_packets), 3e6, 0.2e6);
    // The second program's clock runs at half speed: twice the rate.
    probe = probe_pcr(two.data(), two.size(), 188, TSGEN_SECOND_PCR_PID);
    EXPECT_EQ(probe.pid, TSGEN_SECOND_PCR_PID);
    EXPECT_NEAR(pcr_interval_bitrate(probe.interval_ticks, probe.interval_packets), 6e6, 0.4e6);

    // Without PAT and PMT: the first PID that carries a PCR.
    config.programs = 1;
    config.psi = false;
    config.pcr_pid = 0x321;
    const auto bare = generate_paced_ts(config);
    EXPECT_EQ(pcr_pid_from_psi(bare.data(), bare.size(), 188), NO_PID);
    probe = probe_pcr(bare.data(), bare.size(), 188, NO_PID);
    EXPECT_EQ(probe.pid, 0x321);
    EXPECT_EQ(probe.first.index, 0);
    EXPECT_GT(probe.pcr_count, 1);

    // Another PID with no PCR, and a stream with no PCR at all.
    probe = probe_pcr(bare.data(), bare.size(), 188, 0x101);
    EXPECT_EQ(probe.pcr_count, 0);
    EXPECT_EQ(probe.interval_ticks, 0);
    std::vector<uint8_t> nulls(188 * 10, 0xFF);
    for (size_t at = 0; at < nulls.size(); at += 188)
        nulls[at] = 0x47, nulls[at + 1] = 0x1F, nulls[at + 3] = 0x10;
    EXPECT_EQ(probe_pcr(nulls.data(), nulls.size(), 188, NO_PID).pid, NO_PID);
}

namespace {

// A stream written to a file and its clock, as the sender would run it.
struct ClockRun {
    ClockRun(const PacedTsConfig &config, int looping) : looping(looping) {
        stream = generate_paced_ts(config);
        const std::string path = dir.file("paced.ts");
        FILE *file = fopen(path.c_str(), "wb");
        fwrite(stream.data(), 1, stream.size(), file);
        fclose(file);
        fd = open(path.c_str(), O_RDONLY);
        probe = probe_pcr(stream.data(), stream.size(), 188, NO_PID);
        timeline = std::make_unique<PcrTimeline>();
        timeline->start(fd, 188, looping, probe);
    }
    ~ClockRun() { close(fd); }
    // A frame clock whose frame in assembly begins with file packet `first`.
    std::unique_ptr<PcrClock> frame_clock(int64_t first) const {
        auto clock = std::make_unique<PcrClock>();
        clock->start(fd, 188, looping, probe);
        for (int64_t i = 0; i < first; ++i)
            clock->take_file_packet();
        clock->finish_frame();
        return clock;
    }
    testing_support::TempDir dir;
    std::vector<uint8_t> stream;
    int fd = -1;
    int looping;
    PcrProbe probe;
    std::unique_ptr<PcrTimeline> timeline;
};

} // namespace

TEST(PcrClock, EveryPcrPacketIsDueAtItsPcr) {
    PacedTsConfig config;
    config.seconds = 3.0;
    config.max_rate_mbps = 8.0;
    config.rate_mbps = 2.0;
    config.swing_seconds = 1.0;
    ClockRun run(config, 0);
    const auto pcrs = pcrs_of(run.stream, TSGEN_PCR_PID);
    ASSERT_GT(pcrs.size(), 70u);
    const int64_t first = run.timeline->ticks(pcrs[0].index);
    int64_t last = 0;
    for (int64_t index = 0; index <= pcrs.back().index + 10; ++index) {
        const int64_t ticks = run.timeline->ticks(index);
        ASSERT_GE(ticks, last) << index;
        last = ticks;
    }
    // Asked for in order again, as the sender does.
    ClockRun again(config, 0);
    for (const PcrSample &pcr : pcrs)
        EXPECT_EQ(again.timeline->ticks(pcr.index) - first, pcr.value - pcrs[0].value);
}

TEST(PcrClock, WrapDiscontinuityAndLoopKeepTheIntervals) {
    struct Case {
        const char *what;
        double wrap_after;
        int64_t discontinuity;
        int looping;
    };
    const Case cases[] = {
        {"the wrap", 1.0, -1, 0},
        {"a discontinuity", 0.0, 300, 0},
        {"three passes", 0.0, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PacedTsConfig config;
        config.seconds = 2.0;
        if (c.wrap_after > 0)
            config.pcr_start = TSGEN_PCR_WRAP - static_cast<uint64_t>(c.wrap_after * 27e6);
        config.discontinuity_packet = c.discontinuity;
        ClockRun run(config, c.looping);
        const auto pcrs = pcrs_of(run.stream, TSGEN_PCR_PID);
        const int64_t pass = static_cast<int64_t>(run.stream.size() / 188);
        const int passes = c.looping != 0 ? 3 : 1;
        int64_t previous = -1;
        for (int p = 0; p < passes; ++p)
            for (const PcrSample &pcr : pcrs) {
                const int64_t ticks = run.timeline->ticks(p * pass + pcr.index);
                if (previous >= 0) {
                    EXPECT_GE(ticks - previous, 35 * MS);
                    EXPECT_LE(ticks - previous, 45 * MS);
                }
                previous = ticks;
            }
        // Each pass lasts its two seconds; the last PCR is 40 ms before the end.
        EXPECT_NEAR(static_cast<double>(previous) / PCR_HZ, 2.0 * passes - 0.04, 0.01);
    }
}

TEST(PcrClock, AFrameLeavesWhenItsFirstPacketIsDue) {
    PacedTsConfig config;
    config.seconds = 0.5;
    config.psi = false; // the PCR packets at 0, then every 40 ms
    ClockRun run(config, 0);
    const auto pcrs = pcrs_of(run.stream, TSGEN_PCR_PID);
    ASSERT_GE(pcrs.size(), 3u);
    const int64_t pcr_index = pcrs[1].index;
    // The stream clock at the packets around the PCR, asked for in order.
    std::vector<int64_t> due;
    for (int64_t index = pcr_index - 6; index <= pcr_index + 8; ++index)
        due.push_back(run.timeline->ticks(index));
    const auto due_at = [&](int64_t index) {
        return due[static_cast<size_t>(index - pcr_index + 6)];
    };
    // A frame that holds the PCR packet leaves with its first packet, ahead
    // of the PCR by the packets before it.
    for (int64_t first = pcr_index - 6; first <= pcr_index + 1; ++first) {
        const int64_t ticks = run.frame_clock(first)->frame_ticks();
        EXPECT_EQ(ticks, due_at(first)) << first;
        EXPECT_EQ(ticks < due_at(pcr_index), first < pcr_index) << first;
    }
    const auto clock = run.frame_clock(pcr_index + 1);
    // The step to the next frame of 7, in nanoseconds, is the clock's own.
    for (int i = 0; i < 7; ++i)
        clock->take_file_packet();
    EXPECT_EQ(clock->finish_frame(),
              pcr_ticks_to_ns(due_at(pcr_index + 8)) - pcr_ticks_to_ns(due_at(pcr_index + 1)));
}
