// Names, addresses and numbers as fpgactl takes them.
#include "register_lookup.h"

#include <gtest/gtest.h>
#include <string>

// A row with addr -1 skips the register checks. An unknown field must still leave its register in
// the target, so FPGA_VERSION.NOPE has to report address 0. Decimal and hex forms meet: 136 and
// 0x88 name the same register.
TEST(RegisterLookup, ResolvesNamesAddressesAndFields) {
    const struct {
        const char *text;
        LookupResult result;
        int addr;
        const char *field;
    } cases[] = {
        {"FPGA_VERSION", LookupResult::found, 0, nullptr},
        {"fpga_type", LookupResult::found, 136, nullptr},
        {"136", LookupResult::found, 136, nullptr},
        {"0x88", LookupResult::found, 136, nullptr},
        {"0X388", LookupResult::found, 904, nullptr},
        {"fpga_type.extra_info", LookupResult::found, 136, "EXTRA_INFO"},
        {"0x88.FPGA_TYPE", LookupResult::found, 136, "FPGA_TYPE"},
        {"TS_STATUS.TS1_PCR_ERROR", LookupResult::found, 517, "TS1_PCR_ERROR"},
        {"NO_SUCH_REG", LookupResult::unknown_register, -1, nullptr},
        {"15", LookupResult::unknown_register, -1, nullptr}, // a gap in the map
        {"0x", LookupResult::unknown_register, -1, nullptr},
        {"-1", LookupResult::unknown_register, -1, nullptr},
        {"", LookupResult::unknown_register, -1, nullptr},
        {"FPGA_VERSION.NOPE", LookupResult::unknown_field, 0, nullptr},
        {"FPGA_TYPE.", LookupResult::unknown_field, 136, nullptr},
    };
    for (const auto &c : cases) {
        // A fresh target per row keeps a register or field found by one row from satisfying the
        // checks of the next.
        RegisterTarget target;
        EXPECT_EQ(find_target(c.text, target), c.result) << c.text;
        if (c.addr >= 0) {
            // ASSERT ends the whole test, later rows included, because the next line would
            // dereference a null pointer.
            ASSERT_NE(target.reg, nullptr) << c.text;
            EXPECT_EQ(target.reg->addr, c.addr) << c.text;
        }
        if (c.field != nullptr) {
            ASSERT_NE(target.field, nullptr) << c.text;
            EXPECT_STREQ(target.field->name, c.field) << c.text;
        } else if (c.result == LookupResult::found) {
            EXPECT_EQ(target.field, nullptr) << c.text;
        }
    }
}

// The parser is stricter than strtoul, which skips leading blanks, takes a sign and stops quietly
// at trailing text. One above UINT32_MAX must fail rather than wrap to 0.
TEST(RegisterLookup, NumbersAreWholeAndUnsigned) {
    const struct {
        const char *text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0", true, 0},
        {"65535", true, 65535},
        {"0xffff", true, 0xFFFF},
        {"0x1F", true, 31},
        {"4294967295", true, UINT32_MAX},
        {"4294967296", false, 0},
        {"-1", false, 0},
        {" 1", false, 0},
        {"+1", false, 0},
        {"12abc", false, 0},
        {"0x", false, 0},
        {"", false, 0},
        {"0xg", false, 0},
    };
    for (const auto &c : cases) {
        // A nonzero start value proves that parsing "0" really writes its result. After a failure
        // the value is not checked.
        uint32_t value = 12345;
        EXPECT_EQ(parse_unsigned(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(RegisterLookup, FieldsAreCutAndSplicedInPlace) {
    // ADAP_ALARMS: CLIP_OVERFLOW is bits 4 to 6.
    RegisterTarget target;
    ASSERT_EQ(find_target("ADAP_ALARMS.CLIP_OVERFLOW", target), LookupResult::found);
    const RegSpecField &field = *target.field;
    EXPECT_EQ(target_bits(target), 3u);
    // 0x5F is 0101 1111 in binary; bits 4 to 6 are 101, which is 5.
    EXPECT_EQ(extract_field(field, 0x5F), 5u);
    // Clearing the field's mask 0x70 leaves 0x0F, and 2 shifted up by 4 adds 0x20.
    EXPECT_EQ(insert_field(field, 0x5F, 2), 0x2Fu);
    EXPECT_EQ(insert_field(field, 0x0F, 7), 0x7Fu);
    // Bits above the field must survive too: 0xFFFF without 0x70 is 0xFF8F.
    EXPECT_EQ(insert_field(field, 0xFFFF, 0), 0xFF8Fu);
    ASSERT_EQ(find_target("ADAP_ALARMS", target), LookupResult::found);
    // With no field chosen the width is the register's, 7 bits instead of 3.
    EXPECT_EQ(target_bits(target), 7u);
    EXPECT_EQ(field_count(*target.reg), 4);
}
