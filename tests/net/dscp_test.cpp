// --dscp values as operators write them: numbers and class names.
#include "dscp.h"

#include <gtest/gtest.h>

// CSn is 8 * n and AFxy is 8 * x + 2 * y, so AF43 gives 32 + 6 = 38. Letter case does not matter.
TEST(Dscp, NumbersAndClassNamesGiveTheStandardValues) {
    const struct {
        const char *text;
        int dscp;
    } cases[] = {
        {"0", 0},     {"46", 46},   {"63", 63},   {"EF", 46},   {"ef", 46},   {"Ef", 46},
        {"CS0", 0},   {"CS1", 8},   {"CS2", 16},  {"CS3", 24},  {"CS4", 32},  {"CS5", 40},
        {"cs6", 48},  {"cS7", 56},  {"AF11", 10}, {"AF12", 12}, {"AF13", 14}, {"AF21", 18},
        {"AF22", 20}, {"AF23", 22}, {"AF31", 26}, {"AF32", 28}, {"AF33", 30}, {"AF41", 34},
        {"af42", 36}, {"Af43", 38},
    };
    for (const auto &c : cases) {
        // Not a possible DSCP, so a parser that returns true without storing a value is caught.
        int dscp = -1;
        EXPECT_TRUE(parse_dscp(c.text, dscp)) << c.text;
        EXPECT_EQ(dscp, c.dscp) << c.text;
    }
}

// 4294967342 is 2^32 + 46 and would pass as 46 if it were cut to 32 bits. 64 is the first number
// too large for the six-bit field.
TEST(Dscp, AnythingElseIsRefusedAndLeavesTheValue) {
    for (const char *text : {"",    "64",  "-1",   "4294967342", "0x2E", "46x",  "E",    "EF1",
                             "EFF", "AF",  "AF1",  "AF10",       "AF14", "AF44", "AF51", "AF011",
                             "CS",  "CS8", "CS07", "BE",         "EF ",  " EF",  "DF"}) {
        int dscp = 7;
        EXPECT_FALSE(parse_dscp(text, dscp)) << text;
        EXPECT_EQ(dscp, 7) << text;
    }
}
