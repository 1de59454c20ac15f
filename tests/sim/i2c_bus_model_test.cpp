// The simulated I2C bus 1 and its two expanders, spoken to with raw i2c-dev
// requests in this process (the test links the simulator).
#include "state/expander_state.h"
#include "process.h"
#include "temp_dir.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

using namespace boardsim;
using testing_support::read_file;

namespace {

// The result of one request: the value or 0 on success, else minus errno.
int outcome(int result, int value = 0) {
    // errno still holds the cause only if nothing else has run since the failing call, so callers
    // pass the result straight in. Negative errno values cannot collide with register bytes, which
    // lie in 0..255.
    return result < 0 ? -errno : value;
}

// Hands back the raw ioctl result and leaves errno alone, so that `outcome` can translate it.
// `data` may be null, which SmbusRecordIsChecked uses.
int smbus(int fd, uint8_t read_write, uint8_t command, uint32_t size, i2c_smbus_data *data) {
    i2c_smbus_ioctl_data request{};
    request.read_write = read_write;
    request.command = command;
    request.size = size;
    request.data = data;
    return ioctl(fd, I2C_SMBUS, &request);
}

int read_byte(int fd, uint8_t command) {
    i2c_smbus_data data{};
    // The result gets a statement of its own: within one call to `outcome`, `data.byte` could be
    // evaluated before the ioctl has filled it in.
    const int result = smbus(fd, I2C_SMBUS_READ, command, I2C_SMBUS_BYTE_DATA, &data);
    return outcome(result, data.byte);
}

int write_byte(int fd, uint8_t command, uint8_t value) {
    i2c_smbus_data data{};
    data.byte = value;
    return outcome(smbus(fd, I2C_SMBUS_WRITE, command, I2C_SMBUS_BYTE_DATA, &data));
}

// I2C_SLAVE takes the address itself as the argument, not a pointer to it.
int bind(int fd, unsigned long address) {
    return outcome(ioctl(fd, I2C_SLAVE, address));
}

// Each test has its own state directory, so chip registers and the event log start afresh. The
// environment is shared by the whole process and has to be reset by SetUp.
class I2cBusModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("BOARDSIM_DIR", dir_.path().c_str(), 1);
        // Fault tests leave this variable set; without the reset their faults would leak into the
        // next test run in this process.
        unsetenv("BOARDSIM_FAULTS");
        // Zero settling time lets a test read the ID lines right after writing a strobe. The
        // settling test overrides it.
        setenv(ID_SETTLE_VARIABLE, "0", 1);
    }
    void TearDown() override {
        for (const int fd : opened_)
            close(fd);
    }

    // A failed open returns with errno untouched, since nothing is recorded then; FaultsOnDemand
    // reads errno after this call.
    int open_bus() {
        const int fd = open("/dev/i2c-1", O_RDWR);
        if (fd >= 0)
            opened_.push_back(fd);
        return fd;
    }
    // A descriptor of bus 1 bound to `address`.
    int expander(int address) {
        const int fd = open_bus();
        // EXPECT and not ASSERT, because gtest's fatal assertions need a function returning void.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(bind(fd, address), 0);
        return fd;
    }
    // Sets the board-ID codes as the launcher presets do.
    void set_board_codes(const std::array<uint8_t, BOARD_CODE_COUNT> &codes) {
        const int fd = open_bus(); // makes the power-on image
        ASSERT_GE(fd, 0);
        const int file = open(dir_.file(I2C1_EXPANDERS).c_str(), O_RDWR);
        ASSERT_GE(file, 0);
        // Only the code bytes are overwritten, so the registers in the same image keep their
        // power-on values.
        ASSERT_EQ(pwrite(file, codes.data(), codes.size(), BOARD_CODES_OFFSET),
                  static_cast<ssize_t>(codes.size()));
        close(file);
    }
    std::string events() const { return read_file(dir_.file("events.log")); }

    testing_support::TempDir dir_;
    std::vector<int> opened_;
};

TEST_F(I2cBusModelTest, BoardHasNoOtherBusNode) {
    for (const char *path : {"/dev/i2c-0", "/dev/i2c-2"}) {
        // Cleared so that an ENOENT left by an earlier call cannot satisfy the check below.
        errno = 0;
        EXPECT_EQ(open(path, O_RDWR), -1) << path;
        EXPECT_EQ(errno, ENOENT) << path;
    }
}

struct AddressCase {
    unsigned long address;
    int bind_result;
    // The tests read it with command 0x8C, which is 0x80 | 12.
    int read_result; // of configuration register 12 at power-on
};

// 0x80 does not fit in seven bits, so the bind itself fails; the descriptor stays unbound and its
// read finds no chip either.
const AddressCase ADDRESSES[] = {
    {0x22, 0, 0xFF}, {0x23, 0, 0xFF}, {0x50, 0, -ENXIO}, {0x00, 0, -ENXIO}, {0x80, -EINVAL, -ENXIO},
};

// Binding does not probe the bus; nobody acknowledges a transfer to an
// address where no chip sits.
TEST_F(I2cBusModelTest, AnyAddressBindsButOnlyTheExpandersAnswer) {
    for (const AddressCase &entry : ADDRESSES) {
        const int fd = open_bus();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(bind(fd, entry.address), entry.bind_result) << entry.address;
        EXPECT_EQ(read_byte(fd, 0x8C), entry.read_result) << entry.address;
    }
}

// A dup shares the binding of its original, while a second open of the same node starts unbound
// and can be bound elsewhere without disturbing the first.
TEST_F(I2cBusModelTest, AddressBelongsToTheOpenFileDescription) {
    const int bound = expander(0x23);
    const int fresh = open_bus();
    const int copy = dup(bound);
    ASSERT_GE(copy, 0);
    // dup bypasses `open_bus`, so the copy must be registered here for TearDown to close it.
    opened_.push_back(copy);
    EXPECT_EQ(read_byte(fresh, 0x8C), -ENXIO);
    EXPECT_EQ(read_byte(copy, 0x8C), 0xFF);
    ASSERT_EQ(bind(fresh, 0x22), 0);
    EXPECT_EQ(read_byte(bound, 0x8C), 0xFF);
    EXPECT_EQ(write_byte(fresh, 0x0C, 0x12), 0);
    EXPECT_EQ(read_byte(bound, 0x8C), 0xFF) << "0x23 must not see a write to 0x22";
}

struct RecordCase {
    const char *label;
    uint8_t read_write;
    uint32_t size;
    // False passes a null data pointer: an error for byte data, but fine for a quick transfer,
    // which carries none.
    bool with_data;
    int result;
};

const RecordCase RECORDS[] = {
    {"BadDirection", 2, I2C_SMBUS_BYTE_DATA, true, -EINVAL},
    {"UnknownSize", I2C_SMBUS_READ, 99, true, -EINVAL},
    {"NoData", I2C_SMBUS_READ, I2C_SMBUS_BYTE_DATA, false, -EINVAL},
    {"WordData", I2C_SMBUS_READ, I2C_SMBUS_WORD_DATA, true, -EOPNOTSUPP},
    {"Quick", I2C_SMBUS_WRITE, I2C_SMBUS_QUICK, false, 0},
};

TEST_F(I2cBusModelTest, SmbusRecordIsChecked) {
    // Bound to a chip that answers, so the errors come from the record and not from a missing
    // acknowledgement.
    const int fd = expander(0x22);
    for (const RecordCase &record : RECORDS) {
        i2c_smbus_data data{};
        EXPECT_EQ(outcome(smbus(fd, record.read_write, 0x8C, record.size,
                                record.with_data ? &data : nullptr)),
                  record.result)
            << record.label;
    }
    EXPECT_EQ(outcome(ioctl(fd, I2C_SMBUS, nullptr)), -EFAULT);
    EXPECT_EQ(outcome(ioctl(fd, I2C_RDWR, nullptr)), -ENOTTY);
}

TEST_F(I2cBusModelTest, AdapterOffersByteDataTransfers) {
    const int fd = open_bus();
    unsigned long functions = 0;
    ASSERT_EQ(ioctl(fd, I2C_FUNCS, &functions), 0);
    // The BYTE_DATA mask combines a read and a write bit. Comparing with the whole mask demands
    // both, while the zero below rules out either one for words.
    EXPECT_EQ(functions & I2C_FUNC_SMBUS_BYTE_DATA, I2C_FUNC_SMBUS_BYTE_DATA);
    EXPECT_EQ(functions & I2C_FUNC_SMBUS_WORD_DATA, 0UL);
}

TEST_F(I2cBusModelTest, PlainReadsAndWritesAreRefused) {
    const int fd = expander(0x22);
    char byte = 0;
    EXPECT_EQ(outcome(static_cast<int>(read(fd, &byte, 1))), -EOPNOTSUPP);
    EXPECT_EQ(outcome(static_cast<int>(write(fd, &byte, 1))), -EOPNOTSUPP);
}

TEST_F(I2cBusModelTest, ChipsStartAtPowerOnState) {
    const int fd = expander(0x23);
    // Registers come in groups of four with three ports each: inputs, outputs, polarity,
    // configuration. The fourth of each group, 3, 7, 11 and 15, does not exist and gives EIO.
    const int expected[16] = {0xFF, 0xFF, 0xFF, -EIO, 0xFF, 0xFF, 0xFF, -EIO,
                              0x00, 0x00, 0x00, -EIO, 0xFF, 0xFF, 0xFF, -EIO};
    for (int reg = 0; reg < 16; ++reg)
        EXPECT_EQ(read_byte(fd, static_cast<uint8_t>(0x80 | reg)), expected[reg]) << reg;
    // Command 0x10 sets a bit that is neither part of the register number (low four bits) nor the
    // auto-increment bit 0x80.
    EXPECT_EQ(write_byte(fd, 0x10, 0), -EIO);
}

TEST_F(I2cBusModelTest, AutoIncrementBitDoesNotChangeTheRegister) {
    const int fd = expander(0x23);
    ASSERT_EQ(write_byte(fd, 0x84, 0x5A), 0);
    EXPECT_EQ(read_byte(fd, 0x04), 0x5A);
    EXPECT_EQ(read_byte(fd, 0x84), 0x5A);
}

// Pins 0, 1, 4, 5 inputs (0 and 1 inverted), pins 2, 3, 6, 7 outputs driven
// low; unwired inputs are pulled high.
TEST_F(I2cBusModelTest, OutputsReadBackAndPolarityInvertsInputsOnly) {
    const int fd = expander(0x23);
    ASSERT_EQ(write_byte(fd, 0x08, 0x0F), 0);
    // All pins are still inputs pulled high, so inverting the low four gives 0xFF ^ 0x0F = 0xF0.
    EXPECT_EQ(read_byte(fd, 0x80), 0xF0);
    ASSERT_EQ(write_byte(fd, 0x04, 0x00), 0);
    ASSERT_EQ(write_byte(fd, 0x0C, 0x33), 0);
    // The pins stand at 0x33: inputs high, outputs low. Inverting inputs 0 and 1 leaves 0x30; pins
    // 2 and 3 also have their polarity bit set, but as outputs they stay 0.
    EXPECT_EQ(read_byte(fd, 0x80), 0x30);
}

TEST_F(I2cBusModelTest, WritesToInputPortsAreIgnored) {
    const int fd = expander(0x23);
    EXPECT_EQ(write_byte(fd, 0x01, 0x00), 0);
    EXPECT_EQ(read_byte(fd, 0x81), 0xFF);
}

TEST_F(I2cBusModelTest, RegistersOutliveTheDescriptor) {
    const int first = expander(0x23);
    ASSERT_EQ(write_byte(first, 0x05, 0xA5), 0);
    close(first);
    // The descriptor is already closed, and its number may be reused by the next open; TearDown
    // must not close it a second time.
    opened_.clear();
    const int second = expander(0x23);
    EXPECT_EQ(read_byte(second, 0x85), 0xA5);
    // In this process a read() of the backing file is a plain read of the
    // bus, which the model refuses; pread reaches the file itself.
    const int file = open(dir_.file(I2C1_EXPANDERS).c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    ExpanderImage image{};
    EXPECT_EQ(pread(file, image.data(), image.size(), 0), EXPANDER_STATE_BYTES);
    close(file);
    // Register 5 lies at offset 5 within the block of its chip.
    EXPECT_EQ(image[expander_block(0x23) + 5], 0xA5);
}

struct StrobeCase {
    const char *label;
    uint8_t port0;
    uint8_t port1;
    int input_port1;
};

// Codes: part list 0x5A, platform 0x2B (cabled), manufacturer 0x71. Pins
// 9-15 show the selected codes active low; pin 8 reads back its output.
const StrobeCase STROBES[] = {
    {"None", 0xFF, 0xFF, 0xFF},
    {"PartList", 0xBF, 0xFF, ((~0x5A & 0x7F) << 1) | 1},
    {"Platform", 0x7F, 0xFF, ((~0x6B & 0x7F) << 1) | 1},
    {"Manufacturer", 0xFF, 0xFE, (~0x71 & 0x7F) << 1},
    {"PartListAndManufacturer", 0xBF, 0xFE, (~(0x5A | 0x71) & 0x7F) << 1},
};

TEST_F(I2cBusModelTest, IdLinesAnswerTheStrobeThatIsLow) {
    set_board_codes({37, 0x5A, 0x2B, 0x71, 1});
    const int fd = expander(0x22);
    // Makes the strobe pins 6, 7 and 8 outputs and leaves the code lines as inputs; a strobe still
    // configured as an input would select nothing.
    for (const auto &[reg, value] : {std::pair{12, 0x3F}, {13, 0xFE}, {14, 0xC0}})
        ASSERT_EQ(write_byte(fd, static_cast<uint8_t>(reg), static_cast<uint8_t>(value)), 0);
    for (const StrobeCase &strobe : STROBES) {
        ASSERT_EQ(write_byte(fd, 0x04, strobe.port0), 0);
        ASSERT_EQ(write_byte(fd, 0x05, strobe.port1), 0);
        EXPECT_EQ(read_byte(fd, 0x81), strobe.input_port1) << strobe.label;
        // The low six pins carry the revision code 37 uninverted, whatever the strobes do; the top
        // two read back the strobe outputs. For the part list this is 0x80 | 0x25 = 0xA5.
        EXPECT_EQ(read_byte(fd, 0x80), (strobe.port0 & 0xC0) | 37) << strobe.label;
    }
}

// A settling time far beyond the test's run keeps the lines floating.
TEST_F(I2cBusModelTest, IdLinesFloatHighUntilTheySettle) {
    set_board_codes({37, 0x5A, 0x2B, 0x71, 1});
    const int fd = expander(0x22);
    ASSERT_EQ(write_byte(fd, 0x0C, 0x3F), 0);
    ASSERT_EQ(write_byte(fd, 0x0D, 0xFE), 0);
    // Set before the strobe is written, so that the lines are still unsettled at the first read.
    setenv(ID_SETTLE_VARIABLE, "600000000", 1);
    ASSERT_EQ(write_byte(fd, 0x04, 0xBF), 0);
    EXPECT_EQ(read_byte(fd, 0x81), 0xFF);
    EXPECT_EQ(read_byte(fd, 0x80), 0x80 | 37) << "the revision lines are not strobed";
    setenv(ID_SETTLE_VARIABLE, "0", 1);
    // The strobe is not written again: shortening the settling time alone makes the code appear,
    // here as 0x4B.
    EXPECT_EQ(read_byte(fd, 0x81), ((~0x5A & 0x7F) << 1) | 1);
}

// By default the lines settle at 0.9 ms: the board's 1 ms pause is enough, a
// noticeably shorter one is not.
TEST(IdLineSettling, DefaultLetsOnlyAPauseNearOneMillisecondPass) {
    // Elapsed times are in nanoseconds, the settling time in microseconds. The limit is inclusive:
    // 899999 is too early, 900000 is enough.
    const std::pair<uint64_t, bool> cases[] = {
        {0, false},     {500000, false}, {600000, false},    {899999, false},
        {900000, true}, {1000000, true}, {UINT64_MAX, true},
    };
    for (const auto &[elapsed, settled] : cases)
        EXPECT_EQ(id_lines_settled_after(elapsed, DEFAULT_ID_SETTLE_US), settled) << elapsed;
    // A settling time of zero or less means settled at once. In the last check 2000 µs are 2000000
    // ns, one more than has elapsed.
    EXPECT_TRUE(id_lines_settled_after(0, 0));
    EXPECT_TRUE(id_lines_settled_after(0, -5));
    EXPECT_FALSE(id_lines_settled_after(1999999, 2000));
}

TEST_F(I2cBusModelTest, StrobeConfiguredAsInputSelectsNothing) {
    // With all seven code bits set, a selected part list would pull pins 9-15 low, so the 0xFF
    // below cannot come from a code of zeros.
    set_board_codes({0, 0x7F, 0, 0, 0});
    const int fd = expander(0x22);
    ASSERT_EQ(write_byte(fd, 0x04, 0xBF), 0); // pin 6 low, but still an input
    EXPECT_EQ(read_byte(fd, 0x81), 0xFF);
}

TEST_F(I2cBusModelTest, OtherChipHasNoIdLines) {
    set_board_codes({37, 0x5A, 0x2B, 0x71, 1});
    const int fd = expander(0x23);
    ASSERT_EQ(write_byte(fd, 0x0C, 0x3F), 0);
    ASSERT_EQ(write_byte(fd, 0x04, 0xBF), 0);
    // Pin 6 is an output driven low and the rest read high. On 0x22 the same writes give 0x80 | 37
    // here, since its low six pins are wired to the revision code.
    EXPECT_EQ(read_byte(fd, 0x80), 0xBF);
    EXPECT_EQ(read_byte(fd, 0x81), 0xFF);
}

struct FaultCase {
    const char *faults;
    int open_result; // 0: opens
    int bind_result;
    int read_result;
    int write_result;
};

// A failed open ends its case, so the other results in that row are not checked. A failed bind
// leaves the descriptor unbound, hence ENXIO for both transfers.
const FaultCase FAULTS[] = {
    {"i2c1.open=EACCES", -EACCES, 0, 0, 0},
    {"i2c1.slave=EBUSY", 0, -EBUSY, -ENXIO, -ENXIO},
    {"i2c1.transfer=ETIMEDOUT", 0, 0, -ETIMEDOUT, -ETIMEDOUT},
    {"i2c1.read=EREMOTEIO", 0, 0, -EREMOTEIO, 0},
    {"i2c1.write=EAGAIN", 0, 0, 0xFF, -EAGAIN},
};

TEST_F(I2cBusModelTest, FaultsOnDemand) {
    for (const FaultCase &fault : FAULTS) {
        setenv("BOARDSIM_FAULTS", fault.faults, 1);
        const int fd = open_bus();
        EXPECT_EQ(fd < 0 ? -errno : 0, fault.open_result) << fault.faults;
        if (fd < 0)
            continue;
        EXPECT_EQ(bind(fd, 0x23), fault.bind_result) << fault.faults;
        EXPECT_EQ(read_byte(fd, 0x84), fault.read_result) << fault.faults;
        // The cases share one set of registers. Writing the power-on value 0xFF keeps the reads of
        // later cases valid even where the write succeeds.
        EXPECT_EQ(write_byte(fd, 0x04, 0xFF), fault.write_result) << fault.faults;
    }
}

TEST_F(I2cBusModelTest, CloseOnExecFaultFailsOnlyThatRequest) {
    setenv("BOARDSIM_FAULTS", "i2c1.cloexec=EIO", 1);
    const int fd = open_bus();
    EXPECT_EQ(outcome(fcntl(fd, F_SETFD, FD_CLOEXEC)), -EIO);
    // The flag is still clear, and this second fcntl request gets through although the fault is
    // still set.
    EXPECT_EQ(fcntl(fd, F_GETFD), 0);
}

TEST_F(I2cBusModelTest, EveryRequestIsLogged) {
    const int fd = expander(0x22);
    ASSERT_EQ(write_byte(fd, 0x04, 0x12), 0);
    ASSERT_EQ(read_byte(fd, 0x84), 0x12);
    ASSERT_EQ(bind(fd, 0x51), 0);
    ASSERT_EQ(write_byte(fd, 0x05, 0x34), -ENXIO);
    // The whole log is compared, so order and count matter too. `cmd` is the raw command byte and
    // `reg` the register it selects, 0x84 giving 4. A failed transfer is logged as well, with its
    // error at the end.
    EXPECT_EQ(events(), "i2c1 SLAVE addr=0x22\n"
                        "i2c1 WRITE addr=0x22 cmd=0x04 reg=4 value=0x12\n"
                        "i2c1 READ addr=0x22 cmd=0x84 reg=4 value=0x12\n"
                        "i2c1 SLAVE addr=0x51\n"
                        "i2c1 WRITE addr=0x51 cmd=0x05 reg=5 value=0x34 error=ENXIO\n");
}

} // namespace
