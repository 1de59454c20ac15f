// The bitrate meter: its rate arithmetic, its formatting and the uptime it
// reads without a system call.
#include "bitrate_meter.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/sysinfo.h>
#include <ctime>

namespace {
std::string formatted(uint64_t bytes, long seconds) {
    char text[48];
    format_meter_rate(meter_rate(bytes, seconds), text, sizeof text);
    return text;
}
} // namespace

TEST(BitrateMeter, FormatsKilobitsWithOneDecimal) {
    EXPECT_EQ(formatted(3000000, 3), "  8000.0");
    EXPECT_EQ(formatted(0, 3), "     0.0");
    EXPECT_EQ(formatted(1316 * 100, 4), "   263.2");
}

TEST(BitrateMeter, FastDevicesDoNotWrap) {
    // 3 GB in 3 s: 8 Gbit/s, far beyond what 32-bit arithmetic holds.
    EXPECT_EQ(formatted(3000000000ULL, 3), "8000000.0");
    EXPECT_EQ(formatted(30000000000ULL, 3), "80000000.0");
}

TEST(BitrateMeter, UptimeIsTheBootClockRoundedUp) {
    const struct {
        timespec boot_time;
        long uptime;
    } cases[] = {
        {{0, 0}, 0}, {{0, 1}, 1}, {{41, 0}, 41}, {{41, 1}, 42}, {{41, 999999999}, 42},
    };
    for (const auto &c : cases)
        EXPECT_EQ(uptime_seconds_of(c.boot_time), c.uptime)
            << c.boot_time.tv_sec << "." << c.boot_time.tv_nsec;
}

TEST(BitrateMeter, UptimeMatchesWhatSysinfoReports) {
    // sysinfo is read between two readings of the boot clock, so its value
    // lies between theirs; over a few tries one pair falls within one second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        timespec before{}, after{};
        struct sysinfo info {};
        ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &before), 0);
        ASSERT_EQ(sysinfo(&info), 0);
        ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &after), 0);
        EXPECT_LE(uptime_seconds_of(before), info.uptime);
        EXPECT_GE(uptime_seconds_of(after), info.uptime);
    }
}
