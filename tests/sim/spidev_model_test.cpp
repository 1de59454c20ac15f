// The simulated FPGA behind /dev/spidev2.0, driven with hand-made SPI words:
// bits 31..18 address, 17 write, 16 zero, 15..0 data.
#include "process.h"
#include "temp_dir.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <gtest/gtest.h>
#include <linux/spi/spidev.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

using testing_support::read_file;

namespace {

// Gives each test a state directory of its own and a freshly opened device. Tests fill `sent`,
// pass a record to the ioctl, then check `received`, the register file and the event log.
class SpidevModel : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("BOARDSIM_DIR", board.path().c_str(), 1);
        // The environment outlives a test, and the fault test leaves this variable set, so it is
        // cleared before every open.
        unsetenv("BOARDSIM_FAULTS");
        fd = open("/dev/spidev2.0", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << strerror(errno);
        // The cases look at what the transfers log, after the open.
        ASSERT_EQ(read_file(board.file("events.log")), "spi OPEN access=r\n");
        // Removes the line logged by the open, so that events() returns transfers alone and can be
        // compared as a whole.
        unlink(board.file("events.log").c_str());
    }
    void TearDown() override { close(fd); }

    // Builds a valid record that the refusal cases spoil one field at a time. The length is in
    // bytes, four to a word, and `words` may be at most 4, the size of the arrays. The record
    // holds the arrays' addresses, so a test can assign new words to `sent` and use the same
    // record again.
    spi_ioc_transfer record(size_t words) {
        spi_ioc_transfer transfer{};
        transfer.tx_buf = reinterpret_cast<uintptr_t>(sent.data());
        transfer.rx_buf = reinterpret_cast<uintptr_t>(received.data());
        transfer.len = static_cast<uint32_t>(words * 4);
        transfer.speed_hz = 8000000;
        transfer.bits_per_word = 32;
        return transfer;
    }

    // Register n of the register file, little-endian at byte 2n.
    int register_value(size_t address) const {
        // Register 0x88 lies at bytes 272 and 273, so 0x1234 is stored there as 0x34, 0x12. at()
        // throws if the file is too short to hold the register, rather than reading past its end.
        const std::string bytes = read_file(board.file("fpga_regs.bin"));
        return static_cast<uint8_t>(bytes.at(address * 2)) |
               static_cast<uint8_t>(bytes.at(address * 2 + 1)) << 8;
    }

    std::string events() const { return read_file(board.file("events.log")); }

    testing_support::TempDir board;
    int fd = -1;
    std::array<uint32_t, 4> sent{};
    std::array<uint32_t, 4> received{};
};

TEST_F(SpidevModel, DecodesEachWordAndAnswersInTheLowHalf) {
    // The upper half 0x0222 is the address 0x88 shifted left by two, plus 2 for the write bit.
    // Clearing that bit gives 0x0220, the read of the same register.
    sent = {0x02221234,  // write 0x88 = 0x1234
            0x02200000,  // read 0x88
            0xFFFE5555,  // write 0x3FFF = 0x5555
            0xFFFC0000}; // read 0x3FFF
    spi_ioc_transfer transfer = record(4);
    // On success the ioctl returns the bytes transferred, here 4 words of 4 bytes.
    ASSERT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &transfer), 16) << strerror(errno);
    // The upper half echoes the command; a write answers the value it replaces.
    EXPECT_EQ(received, (std::array<uint32_t, 4>{0x02220000, 0x02201234, 0xFFFE0000, 0xFFFC5555}));
    EXPECT_EQ(register_value(0x88), 0x1234);
    EXPECT_EQ(register_value(0x3FFF), 0x5555);
    // The words aim at two registers and mix reads with writes, so they are logged raw instead of
    // decoded.
    EXPECT_EQ(events(), "spi TRANSFER len=16 words=0x02221234,0x02200000,0xfffe5555,0xfffc0000\n");
}

TEST_F(SpidevModel, RunsAimedAtOneRegisterAreLoggedDecoded) {
    sent = {0x000E0007, 0x000E0008}; // write register 3
    spi_ioc_transfer transfer = record(2);
    ASSERT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &transfer), 8);
    // Assigning to `sent` changes the words in place, so the record built above sends them without
    // being rebuilt.
    sent = {0x000C0000, 0x000CFFFF}; // bit 17 clear: read register 3, whatever the data
    ASSERT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &transfer), 8);
    // The register holds 8, the later of the two writes; the 0xFFFF sent with the second read must
    // not reach it.
    EXPECT_EQ(received[0], 0x000C0008u);
    EXPECT_EQ(register_value(3), 8);
    // An empty transfer succeeds with 0 bytes and is still logged.
    transfer = record(0);
    ASSERT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &transfer), 0);
    EXPECT_EQ(events(), "spi TRANSFER len=8 write addr=0x3 values=0x0007,0x0008\n"
                        "spi TRANSFER len=8 read addr=0x3 sent=0x0000,0xffff values=0x0008,0x0008\n"
                        "spi TRANSFER len=0\n");
}

// One way to spoil a valid record, with the errno and the log line, without its newline, that the
// refusal must give.
struct RecordCase {
    const char *name;
    std::function<void(spi_ioc_transfer &)> spoil;
    int error;
    const char *event;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const RecordCase &c, std::ostream *out) {
    *out << c.name;
}

class SpidevRecord : public SpidevModel, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(SpidevRecord, IsRefusedWithoutTouchingARegister) {
    // A valid write to register 0x88, so a refusal that came after the word was carried out would
    // show as 0x1234 instead of 0.
    sent = {0x02221234};
    spi_ioc_transfer transfer = record(1);
    GetParam().spoil(transfer);
    errno = 0;
    EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &transfer), -1);
    EXPECT_EQ(errno, GetParam().error);
    EXPECT_EQ(register_value(0x88), 0);
    EXPECT_EQ(events(), std::string(GetParam().event) + "\n");
}

// Every case changes one field, so each refusal has a single cause. 4100 is a multiple of 4 and
// therefore gets past the check that 6 fails, leaving the size as the reason. The last lambda
// makes the case name part of the test name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Spoilt, SpidevRecord,
    ::testing::Values(
        RecordCase{"Speed", [](auto &t) { t.speed_hz = 1000000; }, EINVAL,
                   "spi TRANSFER refused: speed_hz=1000000"},
        RecordCase{"WordSize", [](auto &t) { t.bits_per_word = 8; }, EINVAL,
                   "spi TRANSFER refused: bits_per_word=8"},
        RecordCase{"Length", [](auto &t) { t.len = 6; }, EINVAL,
                   "spi TRANSFER refused: len=6 not a multiple of 4"},
        RecordCase{"TooLong", [](auto &t) { t.len = 4100; }, EMSGSIZE,
                   "spi TRANSFER refused: len=4100 exceeds the buffer"},
        RecordCase{"NoTransmitBuffer", [](auto &t) { t.tx_buf = 0; }, EINVAL,
                   "spi TRANSFER refused: len=4 without transmit buffer"},
        RecordCase{"NoReceiveBuffer", [](auto &t) { t.rx_buf = 0; }, EINVAL,
                   "spi TRANSFER refused: len=4 without receive buffer"},
        RecordCase{"ChipSelectChange", [](auto &t) { t.cs_change = 1; }, EINVAL,
                   "spi TRANSFER refused: delay_usecs=0 cs_change=1 tx_nbits=0 rx_nbits=0 "
                   "word_delay_usecs=0"},
        RecordCase{"Delay", [](auto &t) { t.delay_usecs = 10; }, EINVAL,
                   "spi TRANSFER refused: delay_usecs=10 cs_change=0 tx_nbits=0 rx_nbits=0 "
                   "word_delay_usecs=0"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SpidevModel, FaultFailsTheTransferBeforeAnyRegisterChanges) {
    // The @2 aims the fault at the second transfer: the first write succeeds and leaves 0x1234 for
    // the failed one to preserve.
    setenv("BOARDSIM_FAULTS", "spi.transfer=EREMOTEIO@2", 1);
    sent = {0x02221234};
    spi_ioc_transfer transfer = record(1);
    ASSERT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &transfer), 4);
    sent = {0x02224321};
    errno = 0;
    EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), &transfer), -1);
    EXPECT_EQ(errno, EREMOTEIO);
    EXPECT_EQ(register_value(0x88), 0x1234);
    // The failed transfer is logged with the value it tried to write, followed by the error text.
    EXPECT_EQ(events(), "spi TRANSFER len=4 write addr=0x88 values=0x1234\n"
                        "spi TRANSFER len=4 write addr=0x88 values=0x4321 failed: Remote I/O "
                        "error\n");
}

TEST_F(SpidevModel, MissingRecordIsAFault) {
    errno = 0;
    // The request announces one record but the pointer is null, so the call must fail with EFAULT
    // instead of crashing.
    EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(1), nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
}

} // namespace
