// The pause after each frame: whole periods, stalls repaid up to the bound,
// the one report of a forgiven delay, and the real system's sleep.
#include "fake_io.h"
#include "frame_pacer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
constexpr int64_t PERIOD = 1000;
constexpr int64_t START = 50000;
} // namespace

TEST(FramePacer, DeadlinesAdvanceByWholePeriodsWhateverTheWorkTook) {
    FramePacer pacer;
    // The first deadline is one period after the first frame is complete; the
    // time spent on later frames does not push the schedule.
    EXPECT_EQ(next_frame_deadline(pacer, START, PERIOD), START + PERIOD);
    EXPECT_EQ(next_frame_deadline(pacer, START + PERIOD + 300, PERIOD), START + 2 * PERIOD);
    EXPECT_EQ(next_frame_deadline(pacer, START + 2 * PERIOD + 999, PERIOD), START + 3 * PERIOD);
    // Behind: the next frame may follow at once, the one after it not before
    // this frame is a period old.
    EXPECT_EQ(next_frame_deadline(pacer, START + 6 * PERIOD, PERIOD), START + 4 * PERIOD);
    EXPECT_EQ(next_frame_deadline(pacer, START + 6 * PERIOD + 10, PERIOD), START + 7 * PERIOD);
}

namespace {

struct PacedRun {
    std::vector<int64_t> sends; // when each frame left
    int64_t last_deadline = 0;  // the deadline after the last frame
    int64_t first_send = 0;
    std::string report; // standard error of the run
};

// Frames through the real pause on a scripted clock: each frame leaves
// `latency` after its deadline and takes `work` to assemble and send; frame
// `stalled_frame` is held up `stall` more (a slow read, a refused destination).
PacedRun run_frames(int frames, int64_t period, int64_t latency, int64_t work, int stalled_frame,
                    int64_t stall) {
    FakeIo io;
    io.wake_latency_ns = latency;
    FramePacer pacer;
    PacedRun run;
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < frames; ++frame) {
        if (frame == stalled_frame)
            io.now_ns += stall;
        run.sends.push_back(io.now_ns);
        io.now_ns += work;
        EXPECT_EQ(pause_after_frame(pacer, io, period), 0);
    }
    run.report = testing::internal::GetCapturedStderr();
    run.last_deadline = io.deadlines.back();
    run.first_send = run.sends.front();
    return run;
}

} // namespace

TEST(FramePacer, StallsAreRepaidAtOneExtraFramePerPeriodUpToTheBound) {
    constexpr int64_t period = 1000000; // 1 ms: 10000 frames span 10 s
    constexpr int frames = 10000;
    const struct {
        int64_t latency;
        int64_t work;
        int64_t stall;
        int64_t forgiven; // the time the schedule gives up
    } cases[] = {
        {0, 0, 0, 0},
        {60000, 30000, 0, 0},            // wake-up and work well within a period
        {200000, 700000, 0, 0},          // most of the period spent late
        {1000, 5000, 3 * period + 1, 0}, // a few periods late
        {1000, 5000, 500000000, 0},      // half a second: all repaid
        {0, 0, MAX_PACING_DEBT_NS, 0},   // exactly the bound
        {0, 0, 3000000000, 3000000000 - MAX_PACING_DEBT_NS}, // refused destination wait
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "latency " << c.latency << " work " << c.work << " stall " << c.stall);
        const PacedRun run = run_frames(frames, period, c.latency, c.work, 100, c.stall);
        // The schedule, which starts when the first frame is complete, is met
        // again: the average rate is exactly the asked one apart from the
        // forgiven time.
        EXPECT_EQ(run.last_deadline, run.first_send + c.work + frames * period + c.forgiven);
        // Never three frames within one period.
        for (size_t i = 2; i < run.sends.size(); ++i)
            ASSERT_GE(run.sends[i] - run.sends[i - 2], period) << "frame " << i;
        EXPECT_EQ(run.report.empty(), c.forgiven == 0) << run.report;
    }
}

TEST(FramePacer, ForgivenDelayIsReportedOnceARun) {
    FakeIo io;
    FramePacer pacer;
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 5000; ++frame) {
        if (frame % 1000 == 10)
            io.now_ns += 2500000000; // every stall goes beyond the bound
        ASSERT_EQ(pause_after_frame(pacer, io, 1000000), 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Sending fell 2.500 s behind; only 1.000 s of it is made up\n");
}

TEST(FramePacer, PeriodsOfASecondAndMoreAreAllowed) {
    FakeIo io;
    FramePacer pacer;
    const int64_t period = 1500000000;
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_EQ(pause_after_frame(pacer, io, period), 0);
    const int64_t start = 1000000000;
    EXPECT_EQ(io.deadlines,
              (std::vector<int64_t>{start + period, start + 2 * period, start + 3 * period}));
}

TEST(FramePacer, ReportsTheFailureOfTheSleep) {
    FakeIo io;
    io.sleeps_before_failure = 0;
    io.sleep_error = EINVAL;
    FramePacer pacer;
    EXPECT_EQ(pause_after_frame(pacer, io, PERIOD), EINVAL);
}

TEST(SystemIo, SleepUntilAPastDeadlineReturnsAtOnce) {
    SystemIo io;
    const int64_t now = io.monotonic_ns();
    EXPECT_GT(now, 0);
    EXPECT_EQ(io.sleep_until(now - 1), 0);
    EXPECT_EQ(io.sleep_until(now - 1500000001), 0);
}
