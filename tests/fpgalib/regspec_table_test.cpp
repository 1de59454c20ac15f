// The register map against the register list it was written from, its
// structural invariants, and register lookup and naming.
#include "fpgalib.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

// A run of registers without gaps. A name's position gives its address, so adding or dropping one
// shifts all that follow it in the block.
struct Block {
    int first_address; // names follow at consecutive addresses
    std::vector<const char *> names;
};

// The first block covers 0x000 to 0x00E and the second 0x080 to 0x0A3, which makes 15 and 164 the
// first unlisted addresses behind them. The lookup tests below rely on both.
const Block BLOCKS[] = {
    {0x000,
     {"FPGA_VERSION", "FPGA_REGIF_VERSION", "PLL_RESET_ON_POWERDOWN", "PLL_STATUS_VECTOR",
      "PLL_RESET_VECTOR", "DAC_SPECTRUM_INVERTED", "FPGA_IO_DATA_IN", "FPGA_IO_DATA_OUT",
      "FPGA_IO_CTRL", "RMS_LEVEL_OUT_H", "RMS_LEVEL_OUT_L", "FPGA_CTRL", "DSP_MUTE", "FPGA_RESYNC",
      "CHANGE_VECTOR"}},
    {0x080,
     {"FRONTLEDS",
      "PPS_INP_CTRL",
      "PPS_DUTY_CYCLE",
      "PPS_POLARITY",
      "PPS_PRESENT",
      "CLK_10MHZ_PRESENT",
      "PPS_PHASE",
      "EXT_INT_REF_CTRL",
      "FPGA_TYPE",
      "FPGA_TYPE2",
      "GPS_POS_CAL",
      "PPS_PULSE_OUT_OFFSET",
      "PPC_RO_MILISEC_CNT",
      "PPC_RO_MILISEC_CNT_TRIG",
      "ABS_TIME_0",
      "ABS_TIME_1",
      "ABS_TIME_2",
      "ABS_TIME_WR",
      "OVERLOAD_PROT_LEVEL",
      "PEAK_OVERLOAD_PROT_LEVEL",
      "SRAM_INDIRECT_ADDR_H",
      "SRAM_INDIRECT_ADDR_L",
      "SRAM_INDIRECT_DATA_WR_H",
      "SRAM_INDIRECT_DATA_WR_L",
      "SRAM_INDIRECT_DATA_RD_H",
      "SRAM_INDIRECT_DATA_RD_L",
      "MUTE_CPU",
      "CLK10MHZ_PHASE_DET_MOVE",
      "CLK10MHZ_PHASE_DET",
      "CLK10MHZ_FREQ_DET",
      "TIMESTAMP_H",
      "TIMESTAMP_L",
      "ABS_TIME_H",
      "ABS_TIME_L",
      "SFN_MARGIN_H",
      "SFN_MARGIN_L"}},
    {0x100,
     {"IN_A", "IN_B", "IN_C", "IN_D", "OUT_A", "OUT_B", "OUT_C", "OUT_D", "DEBUG_EVENT",
      "DEBUG_VECTOR"}},
    {0x180,
     {"MUTE_STATUS", "MH_CTRL", "NW_ID", "TX_ADDRESS", "TX_INFO", "ATSC_CTRL", "ATSC_STATUS"}},
    {0x200, {"KEEP_NULL_PACKETS",  "PCR_OFFSET_L",      "PCR_OFFSET_H",      "MONITOR_SEL",
             "INPUT_SEL",          "TS_STATUS",         "ALARM_A",           "ALARM_B",
             "TSOIP_SYNC_TIMEOUT", "ASI_SYNC_TIMEOUT",  "OVERWRITE_MIP",     "TSOIP_MON_SEL",
             "SMPTE310_SEL",       "A_ASI_SYNC_STATUS", "B_ASI_SYNC_STATUS", "A_ASI_LINE_COUNT",
             "A_ASI_LINE_ERRORS",  "A_ASI_DATA_COUNT",  "A_ASI_DATA_ERRORS", "B_ASI_LINE_COUNT",
             "B_ASI_LINE_ERRORS",  "B_ASI_DATA_COUNT",  "B_ASI_DATA_ERRORS"}},
    {0x280,
     {"INV_OUTPUT_SPECTRUM",
      "TEST_MODE",
      "DC_OFFSET",
      "PLFA",
      "FREQ_L",
      "FREQ_M",
      "INPUT_DAC_LEVEL",
      "RESET_MUTE",
      "MUTE_ENABLE",
      "IS_MUTED",
      "BACKEND_ALARMS",
      "PRECOR_CTRL",
      "SOFT_CLIP_LEVEL_L",
      "SOFT_CLIP_LEVEL_H",
      "HARD_CLIP_LEVEL_L",
      "HARD_CLIP_LEVEL_H",
      "POST_HARD_CLIP_LEVEL_L",
      "POST_HARD_CLIP_LEVEL_H",
      "DYNAMIC_SELECT",
      "ADAP_ALARMS",
      "FSYS_OFFSET",
      "FSYS_OFFSET_SEL",
      "CLIP_CTRL",
      "TEST_CARR_HOLE",
      "TEST_CARR_VEC_A",
      "TEST_CARR_VEC_B",
      "NO_MUTE_IN_SFN",
      "ENV_CTRL",
      "ENV_DELAY_CTRL",
      "ALC_GAIN",
      "REF_GAIN",
      "OUTPUT_LEVEL_ADJUST"}},
    {0x300,
     {"DMA_CTRL_CH_0",       "DMA_CTRL_CH_1",       "DMA_CTRL_CH_2",       "DMA_CTRL_CH_3",
      "DMA_CTRL_CH_4",       "DMA_CTRL_CH_5",       "DMA_CTRL_CH_6",       "DMA_CTRL_CH_7",
      "DMA_GPMC_COUNT_CH_0", "DMA_GPMC_COUNT_CH_1", "DMA_GPMC_COUNT_CH_2", "DMA_GPMC_COUNT_CH_3",
      "DMA_GPMC_COUNT_CH_4", "DMA_GPMC_COUNT_CH_5", "DMA_GPMC_COUNT_CH_6", "DMA_GPMC_COUNT_CH_7",
      "DMA_STATUS",          "DMA_EVENT_DELAY",     "DMA_TSOIP_MON_CTRL",  "DMA_TSOIP_MON_STATUS"}},
    {0x380,
     {"SENSE_DMA_LEN_H", "SENSE_DMA_LEN_L", "SENSE_CTRL", "SENSE_STATUS", "SAMPLE_BUF_STAT",
      "SAMPLE_BUF_CS32H", "SAMPLE_BUF_CS32L", "SENSE_INPUT_FREQ_H", "SENSE_INPUT_FREQ_L",
      "SENSE_LOOPBACK", "SENSE_INV_SPECTRUM", "SENSE_AGC", "SENSE_AGC_SETPOINT", "SENSE1_AGC_LEVEL",
      "SENSE2_AGC_LEVEL", "SENSE1_RMS_LEVEL", "SENSE2_RMS_LEVEL", "SAMPLING_SAT"}},
};

// Every register not listed here is 16 bits wide.
const std::map<int, std::vector<const char *>> NARROW_REGISTERS = {
    {1,
     {"PLL_RESET_ON_POWERDOWN", "DAC_SPECTRUM_INVERTED", "DSP_MUTE", "PPS_POLARITY",
      "CLK_10MHZ_PRESENT", "ABS_TIME_WR", "MUTE_CPU", "KEEP_NULL_PACKETS", "INV_OUTPUT_SPECTRUM",
      "RESET_MUTE", "MUTE_ENABLE", "IS_MUTED", "SOFT_CLIP_LEVEL_H", "HARD_CLIP_LEVEL_H",
      "POST_HARD_CLIP_LEVEL_H", "FSYS_OFFSET_SEL", "DMA_TSOIP_MON_STATUS", "SENSE_LOOPBACK",
      "SENSE_INV_SPECTRUM"}},
    {2,
     {"EXT_INT_REF_CTRL", "OVERWRITE_MIP", "SMPTE310_SEL", "DYNAMIC_SELECT", "CLIP_CTRL",
      "NO_MUTE_IN_SFN", "DMA_TSOIP_MON_CTRL", "SAMPLE_BUF_STAT"}},
    {3, {"TSOIP_MON_SEL", "TEST_CARR_HOLE"}},
    {4, {"FPGA_IO_DATA_IN", "FPGA_IO_DATA_OUT", "FPGA_IO_CTRL", "TX_INFO", "MONITOR_SEL"}},
    {5, {"CLK10MHZ_PHASE_DET_MOVE", "MUTE_STATUS", "BACKEND_ALARMS"}},
    {6, {"PLL_STATUS_VECTOR", "PLL_RESET_VECTOR", "INPUT_SEL"}},
    {7, {"PRECOR_CTRL", "ADAP_ALARMS"}},
    {8,
     {"GPS_POS_CAL", "ABS_TIME_2", "PEAK_OVERLOAD_PROT_LEVEL", "ALARM_A", "ALARM_B", "DC_OFFSET",
      "SAMPLING_SAT"}},
    {9, {"FPGA_RESYNC", "TEST_MODE", "ENV_CTRL", "SENSE_CTRL"}},
    {10, {"CHANGE_VECTOR", "PPC_RO_MILISEC_CNT", "PPC_RO_MILISEC_CNT_TRIG", "DMA_EVENT_DELAY"}},
    {11, {"SENSE_STATUS"}},
    {12, {"NW_ID", "TX_ADDRESS"}},
    {14, {"MH_CTRL", "SENSE1_AGC_LEVEL", "SENSE2_AGC_LEVEL"}},
};

// The registers whose flag must be 0; the others must have 1. The names have to match the table
// exactly.
const std::set<std::string> FLAG_ZERO = {
    "CHANGE_VECTOR",     "ATSC_STATUS",       "ALARM_A",        "ALARM_B",
    "A_ASI_SYNC_STATUS", "B_ASI_SYNC_STATUS", "BACKEND_ALARMS", "ADAP_ALARMS",
    "DMA_STATUS",        "SAMPLE_BUF_STAT",   "SAMPLING_SAT"};

std::span<const RegSpec> table() {
    return {regspec_fpga_table, std::size(regspec_fpga_table)};
}

// Linear search by name; the first match wins, which is sound because another test requires the
// names to be unique.
const RegSpec &entry_named(const std::string &name) {
    for (const RegSpec &entry : table())
        if (name == entry.name)
            return entry;
    // ADD_FAILURE marks the test as failed but does not leave the function, so some valid entry
    // still has to be returned. The caller then also reports a mismatch against the first
    // register.
    ADD_FAILURE() << name << " is missing";
    return regspec_fpga_table[0];
}

// "NAME first,bits; ..." of the used field slots.
std::string layout(const RegSpec &entry) {
    std::string text;
    // Stops at the first slot without a name, or at the end of the array when all slots are used.
    for (const RegSpecField &field : entry.fields) {
        if (field.name == nullptr)
            break;
        // The separator goes in front of each field but the first. PPS_PHASE gives "PPS_PHASE
        // 0,12; PPS_EXTERNAL_FIRST 12,1; PPS_DATA_VALID 15,1".
        text += (text.empty() ? "" : "; ") + std::string(field.name) + " " +
                std::to_string(field.first_bit) + "," + std::to_string(field.bits);
    }
    return text;
}

TEST(RegspecTable, HoldsEveryListedRegisterAtItsAddressInOrder) {
    // The blocks are flattened into one list, so a register can be compared with the table entry
    // at the same index.
    std::vector<std::pair<std::string, int>> expected;
    for (const Block &block : BLOCKS)
        for (size_t i = 0; i < block.names.size(); ++i)
            expected.emplace_back(block.names[i], block.first_address + static_cast<int>(i));
    // The blocks add up to 15 + 36 + 10 + 7 + 23 + 32 + 20 + 18 = 161. These sizes are asserted,
    // not just expected, because the loop below indexes both lists with one counter.
    ASSERT_EQ(expected.size(), 161u);
    ASSERT_EQ(std::size(regspec_fpga_table), static_cast<size_t>(REGSPEC_FPGA_COUNT));
    ASSERT_EQ(REGSPEC_FPGA_COUNT, 161);
    for (size_t i = 0; i < expected.size(); ++i) {
        // Comparing a null pointer with a std::string is undefined, so this has to stop the test
        // first.
        ASSERT_NE(regspec_fpga_table[i].name, nullptr) << i;
        EXPECT_EQ(regspec_fpga_table[i].name, expected[i].first) << i;
        EXPECT_EQ(regspec_fpga_table[i].addr, expected[i].second) << expected[i].first;
    }
}

TEST(RegspecTable, AddressesAscendStrictlyAndNamesAreUnique) {
    std::set<std::string> names;
    for (size_t i = 0; i < table().size(); ++i) {
        if (i > 0) {
            // Strictly greater also rules out two entries with the same address.
            EXPECT_GT(table()[i].addr, table()[i - 1].addr) << table()[i].name;
        }
        // insert() reports false in its second member when the name is already there. The tests
        // that look up widths, flags and layouts by name depend on this.
        EXPECT_TRUE(names.insert(table()[i].name).second) << table()[i].name;
    }
}

TEST(RegspecTable, WidthsAreAsListed) {
    // Turns the list around, from names by width to width by name.
    std::map<std::string, int> narrow;
    for (const auto &[bits, names] : NARROW_REGISTERS)
        for (const char *name : names)
            narrow[name] = bits;
    // 63 narrow registers. A name listed under two widths would take only one place in the map, so
    // the count would come out short.
    ASSERT_EQ(narrow.size(), 161u - 98u);
    for (const RegSpec &entry : table()) {
        const auto listed = narrow.find(entry.name);
        // A register that is not listed must be 16 bits wide.
        EXPECT_EQ(entry.bits, listed == narrow.end() ? 16 : listed->second) << entry.name;
        // Entries are crossed off as they are met, so whatever is left at the end is a listed name
        // that the table lacks. The iterator found above must not be used after this.
        narrow.erase(entry.name);
    }
    // The message is built only when the map is not empty, so begin() refers to a real entry
    // there.
    EXPECT_TRUE(narrow.empty()) << narrow.begin()->first << " is not in the table";
}

TEST(RegspecTable, FlagIsZeroForTheElevenChangeAlarmAndStatusRegistersOnly) {
    int zero = 0;
    for (const RegSpec &entry : table()) {
        // Checks both directions: a listed register must have 0, and any other must have 1.
        EXPECT_EQ(entry.flag, FLAG_ZERO.count(entry.name) != 0 ? 0 : 1) << entry.name;
        // The comparison adds 1 when true, which counts the zero flags.
        zero += entry.flag == 0;
    }
    // Catches a name in FLAG_ZERO that matches no table entry, which the loop alone would pass
    // over.
    EXPECT_EQ(zero, 11);
}

TEST(RegspecTable, FieldsAreOrderedInsideTheWidthAndEndAtTheFirstEmptySlot) {
    for (const RegSpec &entry : table()) {
        SCOPED_TRACE(entry.name);
        ASSERT_NE(entry.desc, nullptr);
        ASSERT_GE(entry.bits, 1);
        ASSERT_LE(entry.bits, 16);
        size_t used = 0;
        // The index is tested before the slot is read, so a register that uses all slots does not
        // run past the array.
        while (used < REGSPEC_MAX_FIELDS && entry.fields[used].name != nullptr)
            ++used;
        // TS_STATUS reaches this limit with six fields for each of its two streams.
        EXPECT_LE(used, 12u);
        // One past the last bit used so far.
        unsigned next_free_bit = 0;
        for (size_t i = 0; i < used; ++i) {
            const RegSpecField &field = entry.fields[i];
            SCOPED_TRACE(field.name);
            EXPECT_NE(field.desc, nullptr);
            EXPECT_GE(field.bits, 1u);
            // Gaps are allowed, overlaps are not. In PPS_PHASE the second field ends at bit 12, so
            // 13 is free next, and the third may still start at 15.
            EXPECT_GE(field.first_bit, next_free_bit); // ascending, no overlap
            // The sum is one past the field's last bit, so a field at bit 15 with one bit gives 16
            // and just fits a 16-bit register.
            EXPECT_LE(field.first_bit + field.bits, static_cast<unsigned>(entry.bits));
            next_free_bit = field.first_bit + field.bits;
        }
        // Readers stop at the first empty slot, so anything stored behind it would go unseen. The
        // unused slots must therefore be blank in all four members.
        for (size_t i = used; i < REGSPEC_MAX_FIELDS; ++i) {
            const RegSpecField &slot = entry.fields[i];
            EXPECT_TRUE(slot.name == nullptr && slot.first_bit == 0 && slot.bits == 0 &&
                        slot.desc == nullptr)
                << "slot " << i;
        }
    }
}

TEST(RegspecTable, KnownFieldLayouts) {
    // Shared by the status and the reset register, whose bits must line up PLL for PLL.
    const std::string pll = "SYS_SRAM_PLL 0,1; ASI_RX_PLL 1,1; ASI_TX_PLL 2,1; IFDAC_PLL 3,1";
    const std::string dma_ctrl = "GPMC_BLOCKS 0,8; OVERHEAD_BYTES 8,5; ENABLE 13,1";
    // Each layout is the exact text from layout(), so field names, positions and widths are
    // compared together. The empty string stands for a register without fields. Unnamed bits show
    // up as jumps, such as bit 2 in CHANGE_VECTOR.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"FPGA_VERSION", ""},
        {"PLL_STATUS_VECTOR", pll},
        {"PLL_RESET_VECTOR", pll},
        {"FPGA_RESYNC", "SFN_HOLD 0,1; SFN_SEARCH 1,1; FPGA_RESYNC 2,1; TIME_ERROR 3,1; "
                        "BACKEND_ERROR 4,1; SFN_DATA_ERROR 5,1; DSP_RESYNC 6,1; "
                        "MFN_SFN_MODE_CHANGE 7,1; MEGASYNC_ERROR 8,1"},
        {"CHANGE_VECTOR", "TS0_STATUS_CHANGE 0,1; TS1_STATUS_CHANGE 1,1; FPGA_RESYNC_CHANGE 3,1; "
                          "TS0_PCR_ERROR 4,1; TS1_PCR_ERROR 5,1; TS0_OTHER_ERROR 6,1; "
                          "TS1_OTHER_ERROR 7,1; TS0_FE_ERROR 8,1; TS1_FE_ERROR 9,1"},
        {"PPS_PHASE", "PPS_PHASE 0,12; PPS_EXTERNAL_FIRST 12,1; PPS_DATA_VALID 15,1"},
        {"FPGA_TYPE", "FPGA_TYPE 0,15; EXTRA_INFO 15,1"},
        {"FPGA_TYPE2", "ASI_MON_POL 0,1; TSOIP 1,1; DEBUG_FPGA 2,1; OPTICLIP 3,1; DMA 4,1; "
                       "ASI 5,1; TS_TIMEOUT 6,1; ENV_DETECTOR 7,1; LINEAR56 8,1; "
                       "NONLIN_LINCORDIC 9,1"},
        {"TS_STATUS", "TS0_SYNC_ERROR 0,1; TS0_SYNC_LOSS 1,1; TS0_SYNC_TIMEOUT 2,1; "
                      "TS0_PACKET_SIZE 3,1; TS0_BUF_ERROR 4,1; TS0_PCR_ERROR 5,1; "
                      "TS1_SYNC_ERROR 8,1; TS1_SYNC_LOSS 9,1; TS1_SYNC_TIMEOUT 10,1; "
                      "TS1_PACKET_SIZE 11,1; TS1_BUF_ERROR 12,1; TS1_PCR_ERROR 13,1"},
        {"A_ASI_SYNC_STATUS", "SYNC_ERROR 0,1"},
        {"B_ASI_SYNC_STATUS", "SYNC_ERROR 0,1"},
        {"ADAP_ALARMS", "LIN_OVERFLOW_I 0,1; LIN_OVERFLOW_Q 1,1; NON_LIN_LIMIT 2,2; "
                        "CLIP_OVERFLOW 4,3"},
        {"NO_MUTE_IN_SFN", "NO_MUTE_IN_SFN 0,1"},
        {"DMA_STATUS", "CH_CRC_ERROR 0,8; CH_OVERFLOW_ERROR 8,8"},
        {"SENSE_AGC", "FREEZE 0,1; USE_SETPOINT 1,1; PRIMARY_CHANNEL 2,1; FAST_SAMPLING 3,1; "
                      "SEC_SAMPLEDELAY 8,8"},
    };
    // The eight channels repeat the same two layouts, which adds sixteen registers to the list.
    for (int channel = 0; channel < 8; ++channel) {
        expected.emplace_back("DMA_CTRL_CH_" + std::to_string(channel), dma_ctrl);
        expected.emplace_back("DMA_GPMC_COUNT_CH_" + std::to_string(channel),
                              "GPMC_BLOCK_COUNT 0,16");
    }
    for (const auto &[name, fields] : expected)
        EXPECT_EQ(layout(entry_named(name)), fields) << name;
}

TEST(RegspecFind, FindsListedAddressesOnly) {
    // 14 and 913 end a block, while 15, 164 and 914 lie just behind one. The extreme and negative
    // integers must be turned down as they are, without wrapping or being cut to a valid address.
    const std::pair<int, const char *> cases[] = {
        {0, "FPGA_VERSION"}, {14, "CHANGE_VECTOR"}, {136, "FPGA_TYPE"}, {913, "SAMPLING_SAT"},
        {15, nullptr},       {164, nullptr},        {914, nullptr},     {0x3FFF, nullptr},
        {INT_MAX, nullptr},  {-1, nullptr},         {INT_MIN, nullptr},
    };
    for (const auto &[address, name] : cases) {
        const RegSpec *entry = fpgalib_regspec_find(address);
        if (name == nullptr) {
            EXPECT_EQ(entry, nullptr) << address;
            continue;
        }
        // Asserted because the checks below dereference the entry.
        ASSERT_NE(entry, nullptr) << address;
        EXPECT_STREQ(entry->name, name);
        EXPECT_EQ(entry->addr, address);
        // Together with the next line this places the pointer inside the exported array.
        EXPECT_GE(entry, regspec_fpga_table); // the table's own entry, not a copy
        EXPECT_LT(entry, regspec_fpga_table + REGSPEC_FPGA_COUNT);
    }
}

TEST(RegName, FormatsAddressAndNameIntoOneSharedBuffer) {
    // Addresses appear as upper-case hexadecimal without leading zeros. An unlisted one still gets
    // a text, and -1 is shown as its unsigned 32-bit value.
    const std::pair<int, const char *> cases[] = {
        {136, "0x88 (FPGA_TYPE)"}, {0, "0x0 (FPGA_VERSION)"}, {913, "0x391 (SAMPLING_SAT)"},
        {15, "0xF (*unknown*)"},   {164, "0xA4 (*unknown*)"}, {-1, "0xFFFFFFFF (*unknown*)"},
    };
    // Each text is compared before the next call, since that call overwrites it.
    for (const auto &[address, text] : cases)
        EXPECT_STREQ(fpgalib_reg_name(address), text);
    // The first result changes when the second call is made: both pointers are equal and show the
    // text for 164. A caller who needs two names at once has to copy the first.
    const char *first = fpgalib_reg_name(136);
    const char *second = fpgalib_reg_name(164);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "0xA4 (*unknown*)");
}

} // namespace
