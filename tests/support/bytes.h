// Test data as bytes and as text: conversions and a counting pattern whose
// every byte shows where it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<uint8_t> bytes_of(const std::string &text) {
    return {text.begin(), text.end()};
}

inline std::string text_of(const std::vector<uint8_t> &bytes) {
    return {bytes.begin(), bytes.end()};
}

// `count` bytes counting up from `first`, wrapping.
inline std::vector<uint8_t> counting(size_t count, uint8_t first) {
    std::vector<uint8_t> data(count);
    for (size_t i = 0; i < count; ++i)
        data[i] = static_cast<uint8_t>(first + i);
    return data;
}

} // namespace testing_support
