// The simulator linked in: the boot-time clock and sysinfo give the same
// virtual uptime, and no other clock is touched.
#include "state/virtual_uptime.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

// The kernel's own reading, past every interposed name.
int64_t kernel_seconds(clockid_t clock) {
    timespec now{};
    syscall(SYS_clock_gettime, clock, &now);
    return now.tv_sec;
}

} // namespace

TEST(VirtualUptime, BootClockAndSysinfoShareTheVirtualUptimeAndOtherClocksAreUntouched) {
    setenv(boardsim::UPTIME_VARIABLE, "step:5", 1);
    timespec first{}, second{};
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &first), 0);
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &second), 0);
    struct sysinfo info {};
    ASSERT_EQ(sysinfo(&info), 0);
    EXPECT_GE(first.tv_sec, boardsim::VIRTUAL_UPTIME_START);
    EXPECT_EQ(first.tv_nsec, 0); // whole seconds: rounded up they stay the same
    EXPECT_EQ(second.tv_sec, first.tv_sec + 5);
    EXPECT_EQ(info.uptime, first.tv_sec + 10);

    for (const clockid_t clock : {CLOCK_MONOTONIC, CLOCK_REALTIME}) {
        timespec now{};
        ASSERT_EQ(clock_gettime(clock, &now), 0);
        EXPECT_LE(std::abs(now.tv_sec - kernel_seconds(clock)), 1) << clock;
    }
    unsetenv(boardsim::UPTIME_VARIABLE);
    timespec real{};
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &real), 0);
    EXPECT_LE(std::abs(real.tv_sec - kernel_seconds(CLOCK_BOOTTIME)), 1);
}

TEST(VirtualUptime, TheSysinfoFaultFailsTheBootClockButNoOtherClock) {
    setenv("BOARDSIM_FAULTS", "sysinfo=EFAULT", 1);
    timespec now{};
    errno = 0;
    EXPECT_EQ(clock_gettime(CLOCK_BOOTTIME, &now), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(clock_gettime(CLOCK_MONOTONIC, &now), 0);
    unsetenv("BOARDSIM_FAULTS");
    EXPECT_EQ(clock_gettime(CLOCK_BOOTTIME, &now), 0);
}
