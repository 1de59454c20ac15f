// The CRC-16 against its check values, and the test pattern with its CRC.
#include "crc16.h"
#include "test_pattern.h"

#include <gtest/gtest.h>

// 0x6F91 is the published check value of this CRC variant. The length of 9 leaves out the
// terminating null.
TEST(Crc16, CheckValueOfTheDigits) {
    const char digits[] = "123456789";
    EXPECT_EQ(crc16_mcrf4xx(reinterpret_cast<const uint8_t *>(digits), 9), 0x6F91);
}

// With no bytes to process, the initial value comes back unchanged.
TEST(Crc16, EmptyInputLeavesTheInitialValue) {
    EXPECT_EQ(crc16_mcrf4xx(nullptr, 0), 0xFFFF);
}

TEST(TestPattern, BytesAndChecksum) {
    std::array<uint8_t, TEST_PATTERN_BYTES> pattern;
    build_test_pattern(pattern);
    // Falling and rising values alternate, and the tail mirrors the head.
    const std::array<uint8_t, 6> head = {0xFF, 0x00, 0xFE, 0x01, 0xFD, 0x02};
    const std::array<uint8_t, 6> tail = {0x02, 0xFD, 0x01, 0xFE, 0x00, 0xFF};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), pattern.begin()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), pattern.end() - 6));
    EXPECT_EQ(crc16_mcrf4xx(pattern.data(), pattern.size()), 0x4FF1);
}
