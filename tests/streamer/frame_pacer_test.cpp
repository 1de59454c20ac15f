// The pause after each frame: whole periods, stalls repaid at no more than a
// tenth above the rate up to the bound, the one report of a forgiven delay, a
// deliberate wait that starts the schedule anew, and the real system's sleep.
#include "fake_io.h"
#include "frame_pacer.h"

#include <algorithm>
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
    // this frame is a period old, and from then on each 1/1.1 of a period
    // (910 of 1000, rounded up) after the one before on the catch-up line.
    EXPECT_EQ(next_frame_deadline(pacer, START + 6 * PERIOD, PERIOD), START + 6 * PERIOD);
    EXPECT_EQ(next_frame_deadline(pacer, START + 6 * PERIOD + 10, PERIOD), START + 7 * PERIOD);
    EXPECT_EQ(next_frame_deadline(pacer, START + 7 * PERIOD, PERIOD), START + 7 * PERIOD + 820);
    EXPECT_EQ(next_frame_deadline(pacer, START + 7 * PERIOD + 820, PERIOD),
              START + 8 * PERIOD + 730);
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
// `stalled_frame` is held up `stall` more (a slow read, a late wake-up). Frame
// n is followed by the pause of periods[n % size].
PacedRun run_frames(int frames, const std::vector<int64_t> &periods, int64_t latency, int64_t work,
                    int stalled_frame, int64_t stall) {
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
        EXPECT_EQ(
            pause_after_frame(pacer, io, periods[static_cast<size_t>(frame) % periods.size()]), 0);
    }
    run.report = testing::internal::GetCapturedStderr();
    run.last_deadline = io.deadlines.back();
    run.first_send = run.sends.front();
    return run;
}

// The most sends within any stretch of `span` (half open).
int most_within(const std::vector<int64_t> &sends, int64_t span) {
    int most = 0;
    size_t end = 0;
    for (size_t begin = 0; begin < sends.size(); ++begin) {
        while (end < sends.size() && sends[end] - sends[begin] < span)
            ++end;
        most = std::max(most, static_cast<int>(end - begin));
    }
    return most;
}

} // namespace

// A stall is repaid until the schedule is met again, never faster than 1.1
// times the asked rate: whatever the stall, any N periods hold at most
// 1.1 N frames and one more (the frame right after a late one), and no period
// holds three.
TEST(FramePacer, StallsAreRepaidAtATenthAboveTheRateUpToTheBound) {
    constexpr int64_t period = 1000000; // 1 ms: 1 s of delay takes 11000 frames to repay
    constexpr int frames = 12000;
    const struct {
        int64_t latency;
        int64_t work;
        int64_t stall;
        int64_t forgiven; // the time the schedule gives up
    } cases[] = {
        {0, 0, 0, 0},
        {60000, 30000, 0, 0},                        // wake-up and work well within a period
        {200000, 700000, 0, 0},                      // most of the period spent late
        {1000, 5000, 3 * period + 1, 0},             // a few periods late
        {1000, 5000, 500000000, 0},                  // half a second: all repaid
        {0, 0, MAX_PACING_DEBT_NS, 0},               // exactly the bound
        {200000, 600000, MAX_PACING_DEBT_NS / 2, 0}, // late and behind at once
        {0, 0, 3000000000, 3000000000 - MAX_PACING_DEBT_NS}, // beyond the bound
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "latency " << c.latency << " work " << c.work << " stall " << c.stall);
        const PacedRun run = run_frames(frames, {period}, c.latency, c.work, 100, c.stall);
        // The schedule, which starts when the first frame is complete, is met
        // again: the average rate is exactly the asked one apart from the
        // forgiven time.
        EXPECT_EQ(run.last_deadline, run.first_send + c.work + frames * period + c.forgiven);
        for (const int n : {1, 10, 100, 1000})
            EXPECT_LE(most_within(run.sends, n * period), (11 * n + 9) / 10 + 1) << n << " periods";
        EXPECT_LE(most_within(run.sends, period), 2);
        EXPECT_EQ(run.report.empty(), c.forgiven == 0) << run.report;
    }
}

// With --pcr every frame has a period of its own: the ceiling follows each,
// so no stretch of frames goes by faster than 1/1.1 of the periods it spans.
TEST(FramePacer, TheCeilingFollowsEachFramesOwnPeriod) {
    const std::vector<int64_t> periods = {400000, 1000000, 2600000, 700000};
    const int64_t cycle = 4700000;
    constexpr int frames = 8000;
    const PacedRun run = run_frames(frames, periods, 20000, 10000, 40, 600000000);
    EXPECT_EQ(run.last_deadline, run.first_send + 10000 + frames / 4 * cycle);
    for (size_t i = 0; i + 100 < run.sends.size(); ++i) {
        // Frames i+1 to i+99 each add the gap of their period to the line.
        int64_t asked = 0;
        for (size_t j = i + 1; j < i + 100; ++j)
            asked += periods[j % periods.size()];
        ASSERT_GE((run.sends[i + 100] - run.sends[i]) * 11, asked * 10) << "frame " << i;
    }
    EXPECT_EQ(run.report, "");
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
