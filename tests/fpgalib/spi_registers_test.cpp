// Register operations over the simulated SPI link: what goes over the wire,
// what comes back, and what a failure logs.
#include "simulated_fpga.h"

#include <array>
#include <cstdio>
#include <functional>
#include <ostream>

namespace {

using Lines = std::vector<std::string>;

// Fixture for the tests below: registers 0x88, 0x10 and 0x40 hold known values and the library is
// initialised. The tests compare transfers() with exact lists, so initialisation must itself leave
// no SPI transfer in the event log.
class SpiRegisters : public SimulatedFpga {
  protected:
    void SetUp() override {
        // Has to run first: it points BOARDSIM_DIR at this case's directory and closes and resets
        // the library's state, which would throw away what fpgalib_init sets up.
        SimulatedFpga::SetUp();
        // 0xBEEF and 0x0102 each have two different bytes, so a swapped byte order changes the
        // value that is read.
        preset({{0x88, 0xBEEF}, {0x10, 0x0102}, {0x40, 0x00F0}});
        fpgalib_init(1);
    }
};

struct WireCase {
    // Also becomes the suffix of the generated test name, so it must be unique and made of
    // letters, digits or underscores.
    const char *name;
    // Held as a callable so that the library call runs in the test body, after SetUp, and not
    // while the parameter list is being built.
    std::function<int()> operation;
    int result;
    // The complete list of expected transfers, so an extra or split transfer fails the case as
    // well.
    Lines wire;
};

// Found by googletest through argument-dependent lookup; failure messages then show the case name
// instead of the struct's bytes.
void PrintTo(const WireCase &c, std::ostream *out) {
    *out << c.name;
}

class SpiWire : public SpiRegisters, public ::testing::WithParamInterface<WireCase> {};

TEST_P(SpiWire, WordsOnTheWire) {
    EXPECT_EQ(GetParam().operation(), GetParam().result);
    EXPECT_EQ(transfers(), GetParam().wire);
    EXPECT_EQ(syslog(), "");
}

// The last word differs from the others, so a run of three and a run of two leave different values
// in the register.
const uint16_t THREE_WORDS[] = {0x000A, 0x000B, 0xFFFF};

// Each word takes 4 bytes on the wire, so three words give len=12. Values keep their low 16 bits
// (0x7ABCD goes out as 0xABCD) and addresses wrap at 16384 (16384 + 0x21 goes out as 0x21). A run
// of zero words accepts a null pointer, succeeds and still issues one empty transfer.
INSTANTIATE_TEST_SUITE_P(
    Operations, SpiWire,
    ::testing::Values(WireCase{"Read",
                               [] { return fpgalib_reg_read(0x88); },
                               0xBEEF,
                               {"spi TRANSFER len=4 read addr=0x88 sent=0x0000 values=0xbeef"}},
                      WireCase{"Write",
                               [] { return fpgalib_reg_write(0x89, 0x1234); },
                               0,
                               {"spi TRANSFER len=4 write addr=0x89 values=0x1234"}},
                      WireCase{"ValueAbove16Bits",
                               [] { return fpgalib_reg_write(0x20, 0x7ABCD); },
                               0,
                               {"spi TRANSFER len=4 write addr=0x20 values=0xabcd"}},
                      WireCase{"AddressAbove16383",
                               [] { return fpgalib_reg_write(16384 + 0x21, 5); },
                               0,
                               {"spi TRANSFER len=4 write addr=0x21 values=0x0005"}},
                      WireCase{"RunOfWrites",
                               [] { return fpgalib_reg_write_words(0x30, THREE_WORDS, 3); },
                               0,
                               {"spi TRANSFER len=12 write addr=0x30 values=0x000a,0x000b,0xffff"}},
                      WireCase{"ZeroLengthWriteRun",
                               [] { return fpgalib_reg_write_words(0x31, nullptr, 0); },
                               0,
                               {"spi TRANSFER len=0"}},
                      WireCase{"ZeroLengthReadRun",
                               [] { return fpgalib_reg_read_words(0x31, nullptr, 0); },
                               0,
                               {"spi TRANSFER len=0"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SpiRegisters, WritesReachTheRegisterFile) {
    ASSERT_EQ(fpgalib_reg_write(0x89, 0x1234), 0);
    ASSERT_EQ(fpgalib_reg_write(16384 + 0x21, 0x15), 0);
    // Only the first two words are sent, so 0x000B is the last one written.
    ASSERT_EQ(fpgalib_reg_write_words(0x30, THREE_WORDS, 2), 0);
    EXPECT_EQ(register_value(0x89), 0x1234);
    EXPECT_EQ(register_value(0x21), 0x15);
    EXPECT_EQ(register_value(0x30), 0x000B); // every word of a run writes the same register
    EXPECT_EQ(fpgalib_reg_read(0x89), 0x1234);
}

// The buffer works in both directions: its words go out as the sent values and are then
// overwritten with the replies. The address does not advance, so all three replies come from
// register 0x10.
TEST_F(SpiRegisters, ReadRunSendsTheCallersWordsAndReturnsOneValueEach) {
    std::array<uint16_t, 3> values = {1, 2, 0x8000};
    ASSERT_EQ(fpgalib_reg_read_words(0x10, values.data(), 3), 0);
    EXPECT_EQ(values, (std::array<uint16_t, 3>{0x0102, 0x0102, 0x0102}));
    EXPECT_EQ(transfers(), Lines{"spi TRANSFER len=12 read addr=0x10 sent=0x0001,0x0002,0x8000 "
                                 "values=0x0102,0x0102,0x0102"});
}

// 1024 words of 4 bytes make 4096 bytes, the upper limit for a single transfer; the run must not
// be split.
TEST_F(SpiRegisters, LargestRunFitsOneTransfer) {
    std::array<uint16_t, 1024> values{};
    ASSERT_EQ(fpgalib_reg_read_words(0x88, values.data(), 1024), 0);
    EXPECT_EQ(values.front(), 0xBEEF);
    EXPECT_EQ(values.back(), 0xBEEF);
    const Lines wire = transfers();
    ASSERT_EQ(wire.size(), 1u);
    // Compares only the start of the line, because the rest lists all 1024 words.
    EXPECT_EQ(wire[0].rfind("spi TRANSFER len=4096 read addr=0x88 ", 0), 0u);
}

TEST_F(SpiRegisters, CountsOutsideOneTransferAreRefusedBeforeAnyRequest) {
    uint16_t values[2] = {7, 7};
    EXPECT_EQ(fpgalib_reg_read_words(0x88, values, -1), -1);
    // The array has two elements, so the count has to be refused before the buffer is read.
    EXPECT_EQ(fpgalib_reg_write_words(0x88, values, 1025), -1);
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(transfers(), Lines{});
    EXPECT_EQ(syslog(), "err SPI transfer of -1 words for reg 0x88 (FPGA_TYPE) refused: one "
                        "transfer carries 0 to 1024\n"
                        "err SPI transfer of 1025 words for reg 0x88 (FPGA_TYPE) refused: one "
                        "transfer carries 0 to 1024\n");
}

struct BitCase {
    unsigned bit;
    int on;
    int after;
};

void PrintTo(const BitCase &c, std::ostream *out) {
    *out << "bit " << c.bit << (c.on != 0 ? " on" : " off");
}

class SpiSetBit : public SpiRegisters, public ::testing::WithParamInterface<BitCase> {};

// Setting a bit is a read followed by a write of the full 16 bits. The write happens even when the
// value stays the same: bit 16 on reads 0x00F0 and writes 0x00F0 back. Clearing bit 4 turns 0x00F0
// into 0x00E0.
TEST_P(SpiSetBit, ReadsThenWritesTheWholeRegister) {
    const BitCase c = GetParam();
    EXPECT_EQ(fpgalib_reg_set_bit(0x40, c.bit, c.on), 0);
    EXPECT_EQ(register_value(0x40), c.after);
    char write[64];
    snprintf(write, sizeof write, "spi TRANSFER len=4 write addr=0x40 values=0x%04x", c.after);
    EXPECT_EQ(transfers(),
              (Lines{"spi TRANSFER len=4 read addr=0x40 sent=0x0000 values=0x00f0", write}));
}

// Register 0x40 holds 0x00F0; bit numbers of 16 and more change nothing.
INSTANTIATE_TEST_SUITE_P(Bits, SpiSetBit,
                         ::testing::Values(BitCase{0, 1, 0x00F1}, BitCase{4, 0, 0x00E0},
                                           BitCase{15, 1, 0x80F0}, BitCase{4, 1, 0x00F0},
                                           BitCase{16, 1, 0x00F0}, BitCase{16, 0, 0x00F0},
                                           BitCase{31, 1, 0x00F0}, BitCase{100, 0, 0x00F0}));

TEST_F(SpiRegisters, TestBitReadsOneBitAndNothingAboveBit15) {
    // Bits 0 and 15 are set, the two ends of the register. Bit 32 would come back as 1 if the
    // shift count wrapped round to bit 0.
    preset({{0x41, 0x8001}});
    const std::pair<unsigned, int> cases[] = {{0, 1},  {1, 0},  {14, 0}, {15, 1},
                                              {16, 0}, {31, 0}, {32, 0}, {1000, 0}};
    for (const auto &[bit, expected] : cases)
        EXPECT_EQ(fpgalib_reg_test_bit(0x41, bit), expected) << bit;
    EXPECT_EQ(transfers().size(), std::size(cases)); // one read each
}

TEST_F(SpiRegisters, FailedTransferNamesTheRegisterAndLeavesTheCallerAlone) {
    // Set here because SetUp clears the variable. With no call number, the fault hits each
    // transfer.
    setenv("BOARDSIM_FAULTS", "spi.transfer=EIO", 1);
    std::array<uint16_t, 3> values = {1, 2, 3};
    EXPECT_EQ(fpgalib_reg_read(0x88), -1);
    EXPECT_EQ(fpgalib_reg_write_words(15, values.data(), 3), -1);
    EXPECT_EQ(fpgalib_reg_read_words(12, values.data(), 3), -1);
    EXPECT_EQ(values, (std::array<uint16_t, 3>{1, 2, 3}));
    EXPECT_EQ(fpgalib_reg_set_bit(0x40, 0, 1), -1);
    EXPECT_EQ(fpgalib_reg_test_bit(913, 4), -1);
    // One line per failed call, in call order, with the length in bytes and the address in
    // unpadded hex (913 is 0x391). The set-bit call adds just one line, for its read.
    EXPECT_EQ(
        syslog(),
        "err ioctl(\"/dev/spidev2.0\", SPI_IOC_MESSAGE(1) - read, 4) for reg 0x88 (FPGA_TYPE) "
        "failed: Input/output error\n"
        "err ioctl(\"/dev/spidev2.0\", SPI_IOC_MESSAGE(1) - write, 12) for reg 0xF "
        "(*unknown*) failed: Input/output error\n"
        "err ioctl(\"/dev/spidev2.0\", SPI_IOC_MESSAGE(1) - read, 12) for reg 0xC "
        "(DSP_MUTE) failed: Input/output error\n"
        "err ioctl(\"/dev/spidev2.0\", SPI_IOC_MESSAGE(1) - read, 4) for reg 0x40 "
        "(*unknown*) failed: Input/output error\n"
        "err ioctl(\"/dev/spidev2.0\", SPI_IOC_MESSAGE(1) - read, 4) for reg 0x391 "
        "(SAMPLING_SAT) failed: Input/output error\n");
    EXPECT_EQ(register_value(0x40), 0x00F0);
}

TEST_F(SpiRegisters, SetBitWritesNothingWhenItsReadFails) {
    // Only the first transfer fails, so a write attempted after the failed read would succeed and
    // show up in both the log and the register.
    setenv("BOARDSIM_FAULTS", "spi.transfer=ETIMEDOUT@1", 1);
    EXPECT_EQ(fpgalib_reg_set_bit(0x40, 0, 1), -1);
    EXPECT_EQ(transfers(), Lines{"spi TRANSFER len=4 read addr=0x40 sent=0x0000 failed: "
                                 "Connection timed out"});
    EXPECT_EQ(register_value(0x40), 0x00F0);
}

TEST_F(SpiRegisters, WithoutTheSpiDeviceEveryOperationFails) {
    close(fpgalib::state.spi_fd);
    // The value -1 also keeps the next SetUp from closing this descriptor number a second time.
    fpgalib::state.spi_fd = -1;
    EXPECT_EQ(fpgalib_reg_write(913, 1), -1);
    EXPECT_EQ(transfers(), Lines{});
    EXPECT_EQ(syslog(), "err ioctl(\"/dev/spidev2.0\", SPI_IOC_MESSAGE(1) - write, 4) for reg "
                        "0x391 (SAMPLING_SAT) failed: Bad file descriptor\n");
}

} // namespace
