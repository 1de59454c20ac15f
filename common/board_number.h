// Text to number as the board converts it. The board's long is 32 bits, so
// its strtol and strtoul saturate where a 64-bit long would take the value in
// and a later narrowing would wrap it. These give the board's result on any
// host: the same value, end position and errno as the board's conversion.
#pragma once

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

// The board's strtol: clamps to the 32-bit range and sets ERANGE when it does.
inline int32_t board_strtol(const char *text, char **end, int base) {
    const long long value = strtoll(text, end, base);
    if (value > INT32_MAX) {
        errno = ERANGE;
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        errno = ERANGE;
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

// The board's strtoul: a leading minus negates the magnitude modulo 2^32, and
// a magnitude beyond 32 bits gives UINT32_MAX with ERANGE, signed or not.
inline uint32_t board_strtoul(const char *text, char **end, int base) {
    const int earlier_error = errno;
    errno = 0;
    const unsigned long long value = strtoull(text, end, base);
    if (errno == ERANGE)
        return UINT32_MAX;
    if (errno == 0)
        errno = earlier_error;
    const unsigned char *first = reinterpret_cast<const unsigned char *>(text);
    while (isspace(*first) != 0)
        ++first;
    const unsigned long long magnitude = *first == '-' ? 0ULL - value : value;
    if (magnitude > UINT32_MAX) {
        errno = ERANGE;
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// A whole decimal argument from `low` to `high`: no sign games, no trailing
// text, nothing that saturated. False leaves `value` undefined.
inline bool parse_decimal_in_range(const char *text, long low, long high, long &value) {
    char *end = nullptr;
    errno = 0;
    value = strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && value >= low && value <= high;
}
