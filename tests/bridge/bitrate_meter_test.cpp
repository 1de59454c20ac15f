#include "bitrate_meter.h"

#include <gtest/gtest.h>
#include <string>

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
