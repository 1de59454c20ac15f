#include "fake_io.h"
#include "frame_pacer.h"

#include <gtest/gtest.h>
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
    // A little behind: the next frames follow at once until the schedule is met.
    EXPECT_EQ(next_frame_deadline(pacer, START + 6 * PERIOD, PERIOD), START + 4 * PERIOD);
    EXPECT_EQ(next_frame_deadline(pacer, START + 6 * PERIOD + 10, PERIOD), START + 5 * PERIOD);
}

TEST(FramePacer, FarBehindRestartsFromNowInsteadOfBursting) {
    const struct {
        int64_t lag;
        bool restarts;
    } cases[] = {
        {MAX_LAG_PERIODS * PERIOD, false},
        {MAX_LAG_PERIODS * PERIOD + 1, true},
        {3000000000, true}, // after the wait for a refused destination
    };
    for (const auto &c : cases) {
        FramePacer pacer;
        next_frame_deadline(pacer, START, PERIOD);
        const int64_t now = START + 2 * PERIOD + c.lag;
        const int64_t expected = c.restarts ? now + PERIOD : START + 2 * PERIOD;
        EXPECT_EQ(next_frame_deadline(pacer, now, PERIOD), expected) << c.lag;
        EXPECT_EQ(next_frame_deadline(pacer, now, PERIOD), expected + PERIOD) << c.lag;
    }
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
