// The memory-bus window through the simulated /dev/mem.
#include "fpga_state.h"
#include "fpgalib.h"
#include "process.h"
#include "temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/mman.h>

using namespace testing_support;

namespace {

// These tests call the library in their own process, so environment variables and library state
// carry over from one test to the next unless SetUp resets them.
class FpgaWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last argument makes setenv overwrite, which replaces the directory of the test
        // before.
        setenv("BOARDSIM_DIR", board.path().c_str(), 1);
        // A fault left behind by an earlier test would otherwise hit this one.
        unsetenv("BOARDSIM_FAULTS");
        // Start-up takes the address of the window from this file; tests that need a bad or
        // different address overwrite it before calling fpgalib_init().
        write_file(board.file("dspmmu"), "GPMC_CS2_ADDR=0x01000000\n");
        // Each case starts as a fresh process would.
        fpgalib::state = fpgalib::LibraryState{};
    }
    std::string syslog() const { return read_file(board.file("syslog.log")); }
    std::string window_bytes() const { return read_file(board.file("mem_window.bin")); }
    TempDir board;
};

TEST_F(FpgaWindowTest, IndexIsA16BitUnitAndValuesKeepTheirLow16Bits) {
    fpgalib_init(1);
    EXPECT_EQ(fpgalib_mem_write16(5, 0x12345), 0);
    // The last valid index: the window has 0x80000 bytes, which is 262144 units of 16 bits.
    EXPECT_EQ(fpgalib_mem_write16(262143, 0xBEEF), 0);
    EXPECT_EQ(fpgalib_mem_read16(5), 0x2345);
    EXPECT_EQ(fpgalib_mem_read16(262143), 0xBEEF);
    const std::string bytes = window_bytes();
    // Must hold before the bytes are indexed below.
    ASSERT_EQ(bytes.size(), 0x80000u);
    // Index 5 starts at byte 10 and the low byte comes first, so 0x2345 is stored as 0x45, 0x23.
    // The cast matters because plain char may be signed, and 0xEF would then compare as a negative
    // number.
    EXPECT_EQ(static_cast<uint8_t>(bytes[10]), 0x45);
    EXPECT_EQ(static_cast<uint8_t>(bytes[11]), 0x23);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0x7FFFE]), 0xEF);
    EXPECT_EQ(syslog(), "");
}

TEST_F(FpgaWindowTest, OutsideTheWindowNothingIsTouchedAndItIsLoggedOnce) {
    fpgalib_init(1);
    // Just below the window, just above it, and an index whose byte offset, 2^31, no longer fits a
    // signed 32-bit integer.
    for (const int index : {-1, 262144, 1 << 30}) {
        EXPECT_EQ(fpgalib_mem_read16(index), -1) << index;
        EXPECT_EQ(fpgalib_mem_write16(index, 1), -1) << index;
    }
    // Three bad indexes but one line per function, naming the first index refused.
    EXPECT_EQ(syslog(), "err fpgalib_mem_read16(-1): index outside the window\n"
                        "err fpgalib_mem_write16(-1): index outside the window\n");
}

TEST_F(FpgaWindowTest, EachCauseOfARefusalIsLoggedOnce) {
    fpgalib_init(0);
    // The second pass repeats each refusal and must add nothing to the log.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(fpgalib_mem_write16(1, 7), -1);
        EXPECT_EQ(fpgalib_mem_write16(-1, 7), -1);
        EXPECT_EQ(fpgalib_mem_read16(262144), -1);
    }
    // A different cause from the ones above, so it gets its own lines even though both functions
    // have already logged something.
    fpgalib::state.mem_window = nullptr; // as before any start-up
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(fpgalib_mem_read16(2), -1);
        EXPECT_EQ(fpgalib_mem_write16(2, 7), -1);
    }
    // Five lines for five pairs of function and cause. A write to index -1 is reported for its
    // index although the window is also read-only.
    EXPECT_EQ(syslog(), "err fpgalib_mem_write16(1): window mapped read-only\n"
                        "err fpgalib_mem_write16(-1): index outside the window\n"
                        "err fpgalib_mem_read16(262144): index outside the window\n"
                        "err fpgalib_mem_read16(2): window not mapped\n"
                        "err fpgalib_mem_write16(2): window not mapped\n");
}

TEST_F(FpgaWindowTest, UnmappedWindowIsRefused) {
    setenv("BOARDSIM_FAULTS", "mem.mmap=ENOMEM", 1);
    fpgalib_init(1);
    // A failed mapping leaves MAP_FAILED, not a null pointer, so a check for null alone would let
    // the accesses below through.
    EXPECT_EQ(fpgalib::state.mem_window, MAP_FAILED);
    EXPECT_EQ(fpgalib_mem_read16(0), -1);
    EXPECT_EQ(fpgalib_mem_write16(0, 7), -1);
}

// A read-only start opens SPI read-only; a read-write start after it reopens
// the link read-write and lets the first descriptor go.
TEST_F(FpgaWindowTest, ReadOnlyWindowStaysReadOnlyAfterAReadWriteStart) {
    fpgalib_init(0);
    EXPECT_EQ(fpgalib_mem_write16(1, 7), -1);
    fpgalib_init(1); // reopens SPI read-write, leaves the window as it was
    // Still refused: the second start does not map the window again, as the single MMAP event
    // below confirms.
    EXPECT_EQ(fpgalib_mem_write16(1, 7), -1);
    EXPECT_EQ(fpgalib_mem_read16(1), 0);
    const std::string events = read_file(board.file("events.log"));
    EXPECT_EQ(events, "spi OPEN access=r\n"
                      "spi WR_MODE mode=0\n"
                      "mem MMAP addr=0x1000000 len=0x80000 prot=r\n"
                      "spi CLOSE\n"
                      "spi OPEN access=rw\n"
                      "spi WR_MODE mode=0\n");
}

TEST_F(FpgaWindowTest, FailuresBeforeDevMemAreRetriedByTheNextStart) {
    // Without the address line, start-up gives up before opening /dev/mem. The descriptor stays at
    // -1, and that is what lets a later start try again.
    write_file(board.file("dspmmu"), "SOMETHING=1\n");
    fpgalib_init(1);
    EXPECT_EQ(fpgalib::state.mem_fd, -1);
    EXPECT_EQ(fpgalib_mem_read16(0), -1);
    // The address line may come after other lines, and 16777216 is the same address as 0x01000000.
    write_file(board.file("dspmmu"), "X=1\nGPMC_CS2_ADDR=16777216\n"); // decimal works too
    fpgalib_init(1);
    EXPECT_EQ(fpgalib_mem_write16(3, 9), 0);
    EXPECT_EQ(fpgalib_mem_read16(3), 9);
}

TEST_F(FpgaWindowTest, MissingSpiDeviceLeavesTheWindowAlone) {
    setenv("BOARDSIM_FAULTS", "spi.open=ENOENT", 1);
    fpgalib_init(1);
    EXPECT_EQ(fpgalib::state.spi_fd, -1);
    // Start-up stops at the missing SPI device, so the window is not attempted and only one error
    // is logged.
    EXPECT_EQ(fpgalib::state.mem_fd, -1);
    EXPECT_EQ(syslog(), "err Cannot open \"/dev/spidev2.0\": No such file or directory\n");
}

TEST(WindowAddressLine, KeyMustStartTheLine) {
    EXPECT_EQ(fpgalib::parse_window_address_line("GPMC_CS2_ADDR=0x01000000\n"), 0x01000000u);
    // A leading 0 means octal, so 010 is 8. The line may also end without a newline, as the next
    // case shows.
    EXPECT_EQ(fpgalib::parse_window_address_line("GPMC_CS2_ADDR=010\n"), 8u);
    EXPECT_EQ(fpgalib::parse_window_address_line("GPMC_CS2_ADDR=0xFFFFFFFF"), 0xFFFFFFFFu);
    // 0 stands for "no address": the key is not at the start here, and in the next case no number
    // follows it.
    EXPECT_EQ(fpgalib::parse_window_address_line("X GPMC_CS2_ADDR=0x100"), 0u);
    EXPECT_EQ(fpgalib::parse_window_address_line("GPMC_CS2_ADDR=junk"), 0u);
}

// The board's 32-bit conversion saturates; a 64-bit one narrowed would cut
// these to 0 and 0x1000.
TEST(WindowAddressLine, AddressesBeyond32BitsSaturateAsOnTheBoard) {
    EXPECT_EQ(fpgalib::parse_window_address_line("GPMC_CS2_ADDR=0x100000000\n"), 0xFFFFFFFFu);
    EXPECT_EQ(fpgalib::parse_window_address_line("GPMC_CS2_ADDR=0x100001000\n"), 0xFFFFFFFFu);
    // The magnitude still fits 32 bits, so it does not saturate. The minus sign is applied modulo
    // 2^32: 4294967296 - 4294967295 = 1.
    EXPECT_EQ(fpgalib::parse_window_address_line("GPMC_CS2_ADDR=-4294967295"), 1u);
}

} // namespace
