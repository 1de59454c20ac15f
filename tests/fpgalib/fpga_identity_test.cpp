// Which FPGA image is loaded: each identity register is read at most once,
// and a register the image does not announce is never read.
#include "simulated_fpga.h"

#include <algorithm>
#include <ostream>

namespace {

// One simulated image: the registers it holds, the four answers expected from the library and the
// reads that may be spent on getting them.
struct IdentityCase {
    const char *name;
    // Pairs of address and value. The addresses are decimal here but hexadecimal in the reads
    // list: 136 is 0x88 and 137 is 0x89.
    std::vector<std::pair<int, uint16_t>> registers;
    // The type is the whole register, while the type code drops bit 15, so 0x8009 gives 9. Bit 1
    // is set in every type2 answer: 0x0041 gives 0x0043, and a register that is zero or was not
    // read gives 2.
    int version, type, type_code, type2;
    std::vector<std::string> reads; // registers read, in order
};

void PrintTo(const IdentityCase &c, std::ostream *out) {
    *out << c.name;
}

class FpgaIdentity : public SimulatedFpga, public ::testing::WithParamInterface<IdentityCase> {
  protected:
    // The register addresses of the reads on the wire, in order.
    std::vector<std::string> reads() const {
        // The leading space and the word "read" keep write transfers from matching.
        const std::string key = " read addr=";
        std::vector<std::string> addresses;
        for (const std::string &line : transfers()) {
            const size_t start = line.find(key);
            if (start == std::string::npos) {
                addresses.push_back(line); // not a read: shows up in the comparison
                continue;
            }
            // The address runs up to the next space. If none follows, find() gives npos and the
            // resulting oversized count is cut by substr() at the end of the line.
            const size_t begin = start + key.size();
            addresses.push_back(line.substr(begin, line.find(' ', begin) - begin));
        }
        return addresses;
    }
};

TEST_P(FpgaIdentity, AnswersFromRegistersReadOnce) {
    const IdentityCase &c = GetParam();
    preset(c.registers);
    fpgalib_init(1);
    // The second round must be answered from stored values. Asking for type2 first makes a single
    // call pull in the whole chain, since type2 depends on the type and the type on the version.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(fpgalib_fpga_type2(), c.type2) << round;
        EXPECT_EQ(fpgalib_fpga_type(), c.type) << round;
        EXPECT_EQ(fpgalib_fpga_type_code(), c.type_code) << round;
        EXPECT_EQ(fpgalib_fpga_version(), c.version) << round;
    }
    // Checked after both rounds, so a register read again in the second one would appear twice and
    // fail.
    EXPECT_EQ(reads(), c.reads);
}

// Bit 15 of one register announces the next. Version 0x1234 has it clear, so the type is 0 and
// neither 0x88 nor 0x89 is read although both hold values. Version 0x8001 announces the type; type
// 0x8009 in turn announces type2, while 0x0005 does not. The last case has type2 announced but
// zero, which must give the same 2 as an absent one at the cost of one more read.
INSTANTIATE_TEST_SUITE_P(Images, FpgaIdentity,
                         ::testing::Values(IdentityCase{"VersionWithoutType",
                                                        {{0, 0x1234}, {136, 0x8009}, {137, 0x00F0}},
                                                        0x1234,
                                                        0,
                                                        0,
                                                        2,
                                                        {"0x0"}},
                                           IdentityCase{"TypeAndType2",
                                                        {{0, 0x8001}, {136, 0x8009}, {137, 0x0041}},
                                                        0x8001,
                                                        0x8009,
                                                        9,
                                                        0x0043,
                                                        {"0x0", "0x88", "0x89"}},
                                           IdentityCase{"TypeWithoutType2",
                                                        {{0, 0x8001}, {136, 0x0005}, {137, 0x0041}},
                                                        0x8001,
                                                        5,
                                                        5,
                                                        2,
                                                        {"0x0", "0x88"}},
                                           IdentityCase{"Type2ReadingZero",
                                                        {{0, 0xFFFF}, {136, 0x800D}, {137, 0}},
                                                        0xFFFF,
                                                        0x800D,
                                                        0xD,
                                                        2,
                                                        {"0x0", "0x88", "0x89"}}),
                         [](const auto &info) { return std::string(info.param.name); });

class FpgaIdentityFailures : public SimulatedFpga {
  protected:
    void SetUp() override {
        // This override replaces the base version, so the simulated board is only set up if it is
        // called here, before the presets.
        SimulatedFpga::SetUp();
        // Bit 15 is set in both version and type, so without a fault all three registers would be
        // read.
        preset({{0, 0x8001}, {136, 0x8009}, {137, 0x0010}});
        fpgalib_init(1);
    }
};

TEST_F(FpgaIdentityFailures, FailedVersionIsNotCachedAndAnnouncesNothing) {
    // Set after start-up; the first transfer from here on is the version read.
    setenv("BOARDSIM_FAULTS", "spi.transfer=EIO@1", 1);
    EXPECT_EQ(fpgalib_fpga_type2(), -1);
    // -1 marks the version as not yet known, which is why the next query reads it again.
    EXPECT_EQ(fpgalib::state.fpga_version, -1);
    EXPECT_EQ(transfers().size(), 1u); // no register behind a failed version is tried
    EXPECT_EQ(fpgalib_fpga_version(), 0x8001);
    // The register holds 0x0010, and bit 1 is added to the answer.
    EXPECT_EQ(fpgalib_fpga_type2(), 0x0012);
    EXPECT_EQ(syslog(), "err ioctl(\"/dev/spidev2.0\", SPI_IOC_MESSAGE(1) - read, 4) for reg 0x0 "
                        "(FPGA_VERSION) failed: Input/output error\n");
}

TEST_F(FpgaIdentityFailures, FailedTypeReadIsRetriedByTheNextQuery) {
    // Transfer 1 reads the version and transfer 2 the type, so only the first attempt at the type
    // fails.
    setenv("BOARDSIM_FAULTS", "spi.transfer=EIO@2", 1);
    EXPECT_EQ(fpgalib_fpga_type(), -1);
    // The second query reads 0x8009 successfully and strips bit 15.
    EXPECT_EQ(fpgalib_fpga_type_code(), 9);
    EXPECT_EQ(syslog(), "err ioctl(\"/dev/spidev2.0\", SPI_IOC_MESSAGE(1) - read, 4) for reg 0x88 "
                        "(FPGA_TYPE) failed: Input/output error\n");
    // The version was read before the failure and must have been kept, so the retry may repeat
    // only the type read.
    const auto wire = transfers();
    EXPECT_EQ(std::count_if(wire.begin(), wire.end(),
                            [](const std::string &line) {
                                return line.find("read addr=0x0 ") != std::string::npos;
                            }),
              1);
}

TEST_F(FpgaIdentityFailures, FailedTypeGivesANegativeTypeCode) {
    // The plus sign makes the second and all later transfers fail, so no retry of the type can
    // succeed.
    setenv("BOARDSIM_FAULTS", "spi.transfer=EIO@2+", 1);
    // Clearing bit 15 of a failed type, -1, gives -1 - 32768 = -32769. Callers have to test for a
    // negative value, not for -1.
    EXPECT_EQ(fpgalib_fpga_type_code(), -32769);
    EXPECT_EQ(fpgalib_fpga_type2(), -1);
    // Still answered although the bus keeps failing, because the version was stored by the first
    // transfer.
    EXPECT_EQ(fpgalib_fpga_version(), 0x8001);
}

} // namespace
