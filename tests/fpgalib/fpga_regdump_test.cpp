// A C program built on the public header, run on the simulated board with
// the identity registers preset by the launcher.
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Four registers in one run, the last one unknown. The value 0x9123 exercises the field decoding:
// the low 12 bits are 0x123 = 291, and bits 12 and 15 are both set.
TEST(FpgaRegdump, ReadsAndDecodesRegistersThroughTheTable) {
    TempDir board;
    const RunResult result = run(under_boardsim(
        board.path(), {"--fpga-version", "0x8001", "--fpga-type", "0x8009", "--reg", "134=0x9123"},
        {FPGA_REGDUMP_PATH, "0", "136", "0x86", "15"}));
    // One bad address is enough for status 1, yet the registers before it are still printed.
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "0x0 (FPGA_VERSION) = 0x8001 (16 bits)\n"
                          "0x88 (FPGA_TYPE) = 0x8009 (16 bits)\n"
                          "  FPGA_TYPE = 9\n"
                          "  EXTRA_INFO = 1\n"
                          "0x86 (PPS_PHASE) = 0x9123 (16 bits)\n"
                          "  PPS_PHASE = 291\n"
                          "  PPS_EXTERNAL_FIRST = 1\n"
                          "  PPS_DATA_VALID = 1\n");
    EXPECT_EQ(result.err, "0xF (*unknown*): not in the register map\n");
    // Starting with 0 opens SPI and maps the window for reading only. There is no transfer for
    // address 15, because the map is searched before anything is read.
    EXPECT_EQ(read_file(board.file("events.log")),
              "spi OPEN access=r\n"
              "spi WR_MODE mode=0\n"
              "mem MMAP addr=0x1000000 len=0x80000 prot=r\n"
              "spi TRANSFER len=4 read addr=0x0 sent=0x0000 values=0x8001\n"
              "spi TRANSFER len=4 read addr=0x88 sent=0x0000 values=0x8009\n"
              "spi TRANSFER len=4 read addr=0x86 sent=0x0000 values=0x9123\n");
}

TEST(FpgaRegdump, FailedReadIsLoggedWithTheRegisterName) {
    TempDir board;
    // 913 is 0x391. It is in the map, so the lookup succeeds and the failure comes from the bus,
    // which separates this message from the "not in the register map" one.
    const RunResult result = run(
        under_boardsim(board.path(), {"--faults", "spi.transfer=EIO"}, {FPGA_REGDUMP_PATH, "913"}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "0x391 (SAMPLING_SAT): cannot be read\n");
    EXPECT_EQ(read_file(board.file("syslog.log")),
              "err ioctl(\"/dev/spidev2.0\", SPI_IOC_MESSAGE(1) - read, 4) for reg 0x391 "
              "(SAMPLING_SAT) failed: Input/output error\n");
}

} // namespace
