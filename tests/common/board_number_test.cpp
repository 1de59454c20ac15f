// The board's 32-bit conversions, pinned by one table. The same table runs on
// the PC and, in the armhf build, on the board's ABI, where long is 32 bits and
// the C library's own strtol/strtoul must agree with every row.
#include "board_number.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Nonzero and different from ERANGE, so a row catches a conversion that clears errno as well as
// one that sets it without cause.
constexpr int UNTOUCHED = 12345; // errno before each conversion

template <typename Number> struct Row {
    const char *text;
    int base;
    Number value;
    int end;     // characters taken
    bool erange; // errno set to ERANGE; otherwise left as it was
};

// Keeps errno as found, so that expect_row can tell ERANGE, the untouched marker and any other
// value apart.
template <typename Number> struct Outcome {
    Number value;
    int end;
    int error;
};

// The converter's type is deduced, so one helper runs the board's functions and the C library's,
// whatever integer type each returns.
template <typename Number, typename Convert>
Outcome<Number> convert(const Row<Number> &row, Convert convert_text) {
    char *end = nullptr;
    errno = UNTOUCHED;
    const auto value = convert_text(row.text, &end, row.base);
    // Read straight after the call, before anything else can change errno.
    const int error = errno;
    // The end is stored as an offset from the start of the text: "  +12abc" gives 5, for two
    // spaces, the sign and two digits, and a text with no number gives 0.
    return {static_cast<Number>(value), static_cast<int>(end - row.text), error};
}

template <typename Number> void expect_row(const Row<Number> &row, const Outcome<Number> &got) {
    EXPECT_EQ(got.value, row.value);
    EXPECT_EQ(got.end, row.end);
    EXPECT_EQ(got.error, row.erange ? ERANGE : UNTOUCHED);
}

// An overflowing number is still read to its last digit: "2147483648" gives INT32_MAX with end 10
// and ERANGE, while "2147483647" gives the same value without the error. In base 0, "0x" with no
// digit after it takes only the "0", and "09" stops at the 9 because the leading zero means octal.
const Row<int32_t> SIGNED_ROWS[] = {
    {"0", 10, 0, 1, false},
    {"2147483647", 10, INT32_MAX, 10, false},
    {"2147483648", 10, INT32_MAX, 10, true},
    {"-2147483648", 10, INT32_MIN, 11, false},
    {"-2147483649", 10, INT32_MIN, 11, true},
    {"4294967297", 10, INT32_MAX, 10, true}, // a 64-bit long narrowed would give 1
    {"4294967295", 10, INT32_MAX, 10, true}, // ... and -1
    {"4294972760", 10, INT32_MAX, 10, true}, // ... and 5464
    {"-4294967295", 10, INT32_MIN, 11, true},
    {"99999999999999999999999", 10, INT32_MAX, 23, true},
    {"-99999999999999999999999", 10, INT32_MIN, 24, true},
    {"  +12abc", 10, 12, 5, false},
    {"abc", 10, 0, 0, false},
    {"", 10, 0, 0, false},
    {"-", 10, 0, 0, false},
    {"0x7fffffff", 0, INT32_MAX, 10, false},
    {"0x80000000", 0, INT32_MAX, 10, true},
    {"0x100000001", 0, INT32_MAX, 11, true},
    {"-0x80000000", 0, INT32_MIN, 11, false},
    {"-0x80000001", 0, INT32_MIN, 11, true},
    {"0x1f", 0, 31, 4, false},
    {"010", 0, 8, 3, false},
    {"0x", 0, 0, 1, false},
    {"09", 0, 0, 1, false},
};

// The range check is on the magnitude, and a minus then negates modulo 2^32: "-4294967295" becomes
// 1 without an error, while "-4294967296" saturates with ERANGE.
const Row<uint32_t> UNSIGNED_ROWS[] = {
    {"0x80000000", 0, 0x80000000U, 10, false},
    {"0xffffffff", 0, UINT32_MAX, 10, false},
    {"0x100000000", 0, UINT32_MAX, 11, true}, // narrowed: 0
    {"0x100001000", 0, UINT32_MAX, 11, true}, // narrowed: 0x1000
    {"4294967296", 0, UINT32_MAX, 10, true},
    {"-1", 0, UINT32_MAX, 2, false},
    {"-4294967295", 0, 1, 11, false},
    {"-4294967296", 0, UINT32_MAX, 11, true},
    {"-0x80000000", 0, 0x80000000U, 11, false},
    {"18446744073709551615", 0, UINT32_MAX, 20, true},
    {"99999999999999999999999", 0, UINT32_MAX, 23, true},
    {"-99999999999999999999999", 0, UINT32_MAX, 24, true},
    {"  010 ", 0, 8, 5, false},
    {"0x4c000000\n", 0, 0x4c000000U, 10, false},
    {"zz", 0, 0, 0, false},
    {" -x", 0, 0, 0, false},
    {"4294967295", 10, UINT32_MAX, 10, false},
};

} // namespace

TEST(BoardNumber, SignedSaturatesAsTheBoard) {
    for (const auto &row : SIGNED_ROWS) {
        SCOPED_TRACE(testing::Message() << '"' << row.text << "\" base " << row.base);
        expect_row(row, convert(row, board_strtol));
        // With a 64-bit long the library would return 2147483648 unsaturated and fail that row, so
        // the comparison runs only where long has 4 bytes.
        if constexpr (sizeof(long) == 4)
            expect_row(row, convert(row, strtol));
    }
}

TEST(BoardNumber, UnsignedSaturatesAsTheBoard) {
    for (const auto &row : UNSIGNED_ROWS) {
        SCOPED_TRACE(testing::Message() << '"' << row.text << "\" base " << row.base);
        expect_row(row, convert(row, board_strtoul));
        // A 64-bit strtoul accepts "0x100000000", which convert would narrow to 0 where the row
        // expects UINT32_MAX.
        if constexpr (sizeof(long) == 4)
            expect_row(row, convert(row, strtoul));
    }
}
