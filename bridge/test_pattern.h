// The test pattern that checks the device path end to end: known bytes whose
// CRC-16 the receiving side compares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t TEST_PATTERN_BYTES = 512;

// Pair i is the byte 255 - i followed by its complement i.
void build_test_pattern(std::array<uint8_t, TEST_PATTERN_BYTES> &pattern);
