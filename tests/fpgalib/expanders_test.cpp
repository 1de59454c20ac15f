// Pin operations of fpgalib on the two simulated expanders, end to end: the
// real library in a real process under boardsim.
#include "board_fixture.h"

#include <algorithm>
#include <cerrno>

using Strings = std::vector<std::string>;

namespace {

// Whether any register write went through.
bool any_write(const Strings &transfers) {
    // A transfer counts only when it starts with "WRITE " and carries no " error=" field, so a
    // write that was logged but failed is not taken for a changed register.
    return std::any_of(transfers.begin(), transfers.end(), [](const std::string &t) {
        return t.rfind("WRITE ", 0) == 0 && t.find(" error=") == std::string::npos;
    });
}

// One expander's first use, starting from a chip nobody has configured. Both FirstUseTest cases
// run the same row: the first compares everything, the second reuses only the operation and the
// output.
struct FirstUse {
    const char *label;
    const char *operation;
    const char *output;
    const char *slave;
    // The complete list in bus order, compared as a whole, so an extra, missing or reordered
    // transfer fails the test.
    Strings transfers;
    const char *debug_line;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the type. Without it a failing case would be shown as raw bytes.
void PrintTo(const FirstUse &value, std::ostream *out) {
    *out << value.label;
}

// A row is one check read, nine configuration writes and the read that answers the operation. The
// check reads register 12 on V171 and register 14 on V310; 0xff there differs from the 0x00 and
// 0xc0 written later, so the chip counts as unconfigured. Reads carry the register number plus
// 0x80 as command. Pin 9 is bit 1 of register 1: 0xfc has it clear, giving 0. Pin 22 is bit 6 of
// register 2: 0xc5 has it set, giving 1.
const FirstUse FIRST_USES[] = {
    {"V171",
     "v171-read:9",
     "v171-read:9 0\n",
     "SLAVE addr=0x23",
     {
         "READ addr=0x23 cmd=0x8c reg=12 value=0xff",
         "WRITE addr=0x23 cmd=0x04 reg=4 value=0xff",
         "WRITE addr=0x23 cmd=0x05 reg=5 value=0xfc",
         "WRITE addr=0x23 cmd=0x06 reg=6 value=0xff",
         "WRITE addr=0x23 cmd=0x0c reg=12 value=0x00",
         "WRITE addr=0x23 cmd=0x0d reg=13 value=0x00",
         "WRITE addr=0x23 cmd=0x0e reg=14 value=0x00",
         "WRITE addr=0x23 cmd=0x08 reg=8 value=0x00",
         "WRITE addr=0x23 cmd=0x09 reg=9 value=0x00",
         "WRITE addr=0x23 cmd=0x0a reg=10 value=0x00",
         "READ addr=0x23 cmd=0x81 reg=1 value=0xfc",
     },
     "debug V171: Initializing"},
    {"V310",
     "v310-read:22",
     "v310-read:22 1\n",
     "SLAVE addr=0x22",
     {
         "READ addr=0x22 cmd=0x8e reg=14 value=0xff",
         "WRITE addr=0x22 cmd=0x04 reg=4 value=0xff",
         "WRITE addr=0x22 cmd=0x05 reg=5 value=0xff",
         "WRITE addr=0x22 cmd=0x06 reg=6 value=0xc5",
         "WRITE addr=0x22 cmd=0x0c reg=12 value=0x3f",
         "WRITE addr=0x22 cmd=0x0d reg=13 value=0xfe",
         "WRITE addr=0x22 cmd=0x0e reg=14 value=0xc0",
         "WRITE addr=0x22 cmd=0x08 reg=8 value=0x00",
         "WRITE addr=0x22 cmd=0x09 reg=9 value=0x00",
         "WRITE addr=0x22 cmd=0x0a reg=10 value=0x00",
         "READ addr=0x22 cmd=0x82 reg=2 value=0xc5",
     },
     "debug V310: Initializing"},
    // Asked for a direction first, the chip is configured before it answers.
    {"V310Direction",
     "v310-input:0",
     "v310-input:0 1\n",
     "SLAVE addr=0x22",
     {
         "READ addr=0x22 cmd=0x8e reg=14 value=0xff",
         "WRITE addr=0x22 cmd=0x04 reg=4 value=0xff",
         "WRITE addr=0x22 cmd=0x05 reg=5 value=0xff",
         "WRITE addr=0x22 cmd=0x06 reg=6 value=0xc5",
         "WRITE addr=0x22 cmd=0x0c reg=12 value=0x3f",
         "WRITE addr=0x22 cmd=0x0d reg=13 value=0xfe",
         "WRITE addr=0x22 cmd=0x0e reg=14 value=0xc0",
         "WRITE addr=0x22 cmd=0x08 reg=8 value=0x00",
         "WRITE addr=0x22 cmd=0x09 reg=9 value=0x00",
         "WRITE addr=0x22 cmd=0x0a reg=10 value=0x00",
         "READ addr=0x22 cmd=0x8c reg=12 value=0x3f",
     },
     "debug V310: Initializing"},
};

// GoogleTest builds a new fixture for each row and test, and with it a new state directory, so no
// row finds a chip configured by another.
class FirstUseTest : public BoardFixture, public ::testing::WithParamInterface<FirstUse> {};

// Output levels go in before the pins become outputs, then the polarity.
TEST_P(FirstUseTest, ConfiguresAnUnconfiguredExpanderInOrder) {
    const FirstUse &use = GetParam();
    const auto result = probe({use.operation});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, use.output);
    // front() on an empty vector is undefined, so an empty log has to end the test here.
    ASSERT_FALSE(i2c_events().empty());
    // The slave address must be chosen before the first transfer, or the transfers would go to no
    // particular chip.
    EXPECT_EQ(i2c_events().front(), use.slave);
    EXPECT_EQ(transfers(), use.transfers);
    EXPECT_EQ(syslog_lines(), Strings{use.debug_line});
}

// The chips' registers outlive the process, so the second run's check read finds the configured
// value and the nine writes are skipped. Repeating them would put the output levels back to their
// start values.
TEST_P(FirstUseTest, SecondProcessFindsTheConfigurationAndWritesNothing) {
    const FirstUse &use = GetParam();
    ASSERT_EQ(probe({use.operation}).exit_status, 0);
    // Without this the first run's configuration writes would still be in the log and any_write()
    // would find them.
    clear_logs();

    const auto result = probe({use.operation});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, use.output);
    const Strings seen = transfers();
    EXPECT_FALSE(any_write(seen));
    // The configuration check and the read that answers the operation.
    EXPECT_EQ(seen.size(), 2U);
    EXPECT_TRUE(syslog_lines().empty());
}

// The label becomes the last part of the test name, so labels must be unique within the table and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Expanders, FirstUseTest, ::testing::ValuesIn(FIRST_USES),
                         [](const auto &info) { return std::string(info.param.label); });

class ExpanderPinTest : public BoardFixture {
  protected:
    // Both expanders configured by an earlier process; its logs forgotten.
    void SetUp() override {
        // One read per expander is enough, because the first operation on a chip configures it. A
        // fatal failure in SetUp keeps the test body from running on chips in an unknown state.
        ASSERT_EQ(probe({"v171-read:0", "v310-read:0"}, {"--board-manufacturer", "0"}).exit_status,
                  0);
        // The tests below compare whole logs, so the configuration written here must not appear in
        // them.
        clear_logs();
    }
};

TEST_F(ExpanderPinTest, PinLevelsSurviveIntoTheNextProcess) {
    // The levels are set in one process and read in the next, so they can only come from the chips
    // and not from anything the library remembers.
    ASSERT_EQ(probe({"v171-write:0=0", "v310-write:16=0"}).out,
              "v171-write:0=0 0\nv310-write:16=0 0\n");
    // Pin 1 shares a port with pin 0 and was never written. It must still read 1, which shows that
    // the write changed a single bit.
    const auto result = probe({"v171-read:0", "v310-read:16", "v171-read:1"});
    EXPECT_EQ(result.out, "v171-read:0 0\nv310-read:16 0\nv171-read:1 1\n");
}

// Another program on the board may make a pin an input; the library asks the
// chip rather than assuming its own start-up configuration.
TEST_F(ExpanderPinTest, DirectionIsWhatTheChipHolds) {
    constexpr size_t V171_CONFIGURATION_PORT1 = 0x10 + 13; // in the simulator's state file
    const std::string path = dir_.file("i2c1_expanders.bin");
    std::string chips = testing_support::read_file(path);
    // Guards the index below: offset 0x10 + 13 is 29, so the file needs at least 30 bytes.
    ASSERT_GT(chips.size(), V171_CONFIGURATION_PORT1);
    // Only bit 2 is set, which makes pin 10 (8 + 2) an input and leaves its neighbours 9 and 11 as
    // outputs. Register 12, which the configuration check reads, is untouched; otherwise the
    // library could configure the chip again and overwrite this value.
    chips[V171_CONFIGURATION_PORT1] = 0x04;
    testing_support::write_file(path, chips);
    EXPECT_EQ(probe({"v171-input:10", "v171-input:11", "v171-input:9"}).out,
              "v171-input:10 1\nv171-input:11 0\nv171-input:9 0\n");
}

// Operations on configured chips and the transfers they must cause. All operations of a row run in
// one process and address one expander, so exactly one configuration check comes before the listed
// transfers.
struct PinCase {
    const char *label;
    Strings operations;
    const char *output;
    Strings transfers; // after the configuration check
};

void PrintTo(const PinCase &value, std::ostream *out) {
    *out << value.label;
}

// A pin belongs to port pin / 8 and bit pin % 8; the port is added to register 0 for input, 4 for
// output and 12 for direction. A write first reads the output register so that the other seven
// pins keep their levels. V171 pin 8 is port 1, bit 0: register 5 goes from 0xfc to 0xfd. Pin 23
// is port 2, bit 7: clearing it turns 0xff in register 6 into 0x7f. In the directions a set bit
// means input: 0x3f makes pin 5 an input and pin 6 an output.
const PinCase PIN_CASES[] = {
    {"V171Pin8",
     {"v171-write:8=1", "v171-read:8"},
     "v171-write:8=1 0\nv171-read:8 1\n",
     {"READ addr=0x23 cmd=0x85 reg=5 value=0xfc", "WRITE addr=0x23 cmd=0x05 reg=5 value=0xfd",
      "READ addr=0x23 cmd=0x81 reg=1 value=0xfd"}},
    {"V171Pin23",
     {"v171-write:23=0", "v171-read:23"},
     "v171-write:23=0 0\nv171-read:23 0\n",
     {"READ addr=0x23 cmd=0x86 reg=6 value=0xff", "WRITE addr=0x23 cmd=0x06 reg=6 value=0x7f",
      "READ addr=0x23 cmd=0x82 reg=2 value=0x7f"}},
    // Pin 8 of V310 is the manufacturer strobe (code 0 here): its input bit
    // reads back the output level.
    {"V310Pin8",
     {"v310-write:8=0", "v310-read:8"},
     "v310-write:8=0 0\nv310-read:8 0\n",
     {"READ addr=0x22 cmd=0x85 reg=5 value=0xff", "WRITE addr=0x22 cmd=0x05 reg=5 value=0xfe",
      "READ addr=0x22 cmd=0x81 reg=1 value=0xfe"}},
    {"V310Pin23",
     {"v310-read:23"},
     "v310-read:23 1\n",
     {"READ addr=0x22 cmd=0x82 reg=2 value=0xc5"}},
    // A direction is the pin's bit of its port's configuration register.
    {"V171Directions",
     {"v171-input:0", "v171-input:10", "v171-input:23"},
     "v171-input:0 0\nv171-input:10 0\nv171-input:23 0\n",
     {"READ addr=0x23 cmd=0x8c reg=12 value=0x00", "READ addr=0x23 cmd=0x8d reg=13 value=0x00",
      "READ addr=0x23 cmd=0x8e reg=14 value=0x00"}},
    {"V310Directions",
     {"v310-input:5", "v310-input:6", "v310-input:8", "v310-input:9", "v310-input:21",
      "v310-input:22"},
     "v310-input:5 1\nv310-input:6 0\nv310-input:8 0\nv310-input:9 1\nv310-input:21 0\n"
     "v310-input:22 1\n",
     {"READ addr=0x22 cmd=0x8c reg=12 value=0x3f", "READ addr=0x22 cmd=0x8c reg=12 value=0x3f",
      "READ addr=0x22 cmd=0x8d reg=13 value=0xfe", "READ addr=0x22 cmd=0x8d reg=13 value=0xfe",
      "READ addr=0x22 cmd=0x8e reg=14 value=0xc0", "READ addr=0x22 cmd=0x8e reg=14 value=0xc0"}},
};

// Inherits the SetUp that configures both chips, so each row starts from the same register values,
// whatever the rows before it wrote.
class PinMappingTest : public ExpanderPinTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(PinMappingTest, PinReachesItsPortRegisterAndBit) {
    const PinCase &pin = GetParam();
    const auto result = probe(pin.operations);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, pin.output);
    Strings seen = transfers();
    // Erasing the first element of an empty vector is undefined, so the test must stop here if
    // nothing was logged.
    ASSERT_FALSE(seen.empty());
    // Drops the configuration check, which the rows leave out. A row that used both expanders
    // would have a second check further on, and this would not remove it.
    seen.erase(seen.begin());
    EXPECT_EQ(seen, pin.transfers);
}

INSTANTIATE_TEST_SUITE_P(Pins, PinMappingTest, ::testing::ValuesIn(PIN_CASES),
                         [](const auto &info) { return std::string(info.param.label); });

// One failing operation on configured chips. The rows that expect EINVAL inject no fault: the pin
// number itself is refused. Pin 24 would be port 3, which is why its messages name register 3 for
// the level and 15 (12 + 3) for the direction.
struct FailureCase {
    const char *label;
    // The fault point and the errno it gives; "@2" fails the second such call in the process. For
    // reads that is the one after the configuration check, so the check itself still passes.
    const char *faults;
    const char *operation;
    int error; // errno after the failure
    // Compared exactly. An empty list means that the failure must reach the caller through the
    // result and errno alone, as for a failed read-back.
    Strings syslog;
};

void PrintTo(const FailureCase &value, std::ostream *out) {
    *out << value.label;
}

// Runs on configured expanders, so the only transfers are the configuration
// check (read 1), the read or read-back (read 2) and a pin write.
const FailureCase FAILURES[] = {
    {"NodeMissing",
     "i2c1.open=ENOENT",
     "v171-read:0",
     ENOENT,
     {"err open_i2c_device: open(/dev/i2c-1) failed: No such file or directory",
      "err Cannot init V171@0x23: No such file or directory"}},
    {"AddressRefused",
     "i2c1.slave=EBUSY",
     "v310-write:16=1",
     EBUSY,
     {"err Set I2C addr 0x22 failed: Device or resource busy",
      "err Cannot init V310@0x22: Device or resource busy"}},
    {"PinRead",
     "i2c1.read=ETIMEDOUT@2",
     "v310-read:3",
     ETIMEDOUT,
     {"err V310 failed to read pin 3 from register 0: Connection timed out"}},
    {"ReadBackBeforeWrite", "i2c1.read=EIO@2", "v171-write:8=1", EIO, {}},
    {"PinSet",
     "i2c1.write=EREMOTEIO",
     "v171-write:8=1",
     EREMOTEIO,
     {"err V171 failed to set bit 8 in register 5: Remote I/O error"}},
    {"PinClear",
     "i2c1.write=EREMOTEIO",
     "v310-write:17=0",
     EREMOTEIO,
     {"err V310 failed to clear bit 17 in register 6: Remote I/O error"}},
    {"PinBeyond23",
     "",
     "v171-read:24",
     EINVAL,
     {"err V171 failed to read pin 24 from register 3: Invalid argument"}},
    {"NegativePin",
     "",
     "v310-write:-1=1",
     EINVAL,
     {"err V310 failed to set bit -1 in register 4: Invalid argument"}},
    {"DirectionRead",
     "i2c1.read=EIO@2",
     "v310-input:3",
     EIO,
     {"err V310 failed to read the direction of pin 3 from register 12: Input/output error"}},
    {"DirectionBeyond23",
     "",
     "v171-input:24",
     EINVAL,
     {"err V171 failed to read the direction of pin 24 from register 15: Invalid argument"}},
};

// The inherited SetUp runs its own probe without faults, so the chips are configured and the "@"
// counts start afresh in the probe under test.
class PinFailureTest : public ExpanderPinTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PinFailureTest, ReportsAndGivesMinusOne) {
    const FailureCase &failure = GetParam();
    // The "errno" operation reports what the failing call left behind, so the library must
    // preserve the error across its own syslog call.
    const auto result = probe({failure.operation, "errno"}, {"--faults", failure.faults});
    // The probe exits with 0 even when an operation returns -1; only an operation it does not know
    // gives another status.
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, std::string(failure.operation) + " -1\nerrno " +
                              std::to_string(failure.error) + "\n");
    EXPECT_EQ(syslog_lines(), failure.syslog);
    // A pin write whose read-back failed must not go on to write: the levels of the other pins in
    // that port are unknown, and a guess could switch them.
    EXPECT_FALSE(any_write(transfers())) << "a failed operation changed an output";
}

INSTANTIATE_TEST_SUITE_P(Failures, PinFailureTest, ::testing::ValuesIn(FAILURES),
                         [](const auto &info) { return std::string(info.param.label); });

// The descriptor stays in use although the flag could not be set. Both operations succeed, and the
// message appears once because the second operation does not open the device again.
TEST_F(ExpanderPinTest, CloseOnExecFailureIsReportedButTheExpanderWorks) {
    const auto result =
        probe({"v171-write:3=0", "v171-read:3"}, {"--faults", "i2c1.cloexec=EINVAL"});
    EXPECT_EQ(result.out, "v171-write:3=0 0\nv171-read:3 0\n");
    EXPECT_EQ(syslog_lines(),
              Strings{"err openI2CDevice(0x23) FD_CLOEXEC failed: Invalid argument"});
}

TEST_F(ExpanderPinTest, OpenIsRetriedByTheNextOperationAfterAFailure) {
    // "@1" fails the first open only. The second operation runs in the same process, so it
    // succeeds only if the library did not remember the failure.
    const auto result = probe({"v171-read:9", "v171-read:9"}, {"--faults", "i2c1.open=ENODEV@1"});
    EXPECT_EQ(result.out, "v171-read:9 -1\nv171-read:9 0\n");
    EXPECT_EQ(syslog_lines(),
              (Strings{"err open_i2c_device: open(/dev/i2c-1) failed: No such device",
                       "err Cannot init V171@0x23: No such device"}));
}

// When the check cannot be read, the chip is configured again, even though SetUp has already done
// so. Pins changed since then would return to their start levels.
TEST_F(ExpanderPinTest, FailedConfigurationCheckCountsAsUnconfigured) {
    const auto result = probe({"v171-read:9"}, {"--faults", "i2c1.read=EIO@1"});
    EXPECT_EQ(result.out, "v171-read:9 0\n");
    EXPECT_EQ(syslog_lines(), Strings{"debug V171: Initializing"});
    // The failed check, which is logged as well, nine configuration writes and the pin read: 1 + 9
    // + 1.
    EXPECT_EQ(transfers().size(), 11U);
}

TEST_F(ExpanderPinTest, ExpanderIsOpenedOnceAndConfiguredOncePerProcess) {
    const auto result = probe({"v171-read:0", "v171-write:0=1", "v171-read:0"});
    EXPECT_EQ(result.out, "v171-read:0 1\nv171-write:0=1 0\nv171-read:0 1\n");
    // Takes all events, because transfers() leaves out the SLAVE lines that are counted here.
    const Strings events = i2c_events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "SLAVE addr=0x23"), 1);
    // This is the configuration check as a configured V171 answers it. Pin reads and writes use
    // other registers, so a second such line would mean a second check.
    EXPECT_EQ(std::count(events.begin(), events.end(), "READ addr=0x23 cmd=0x8c reg=12 value=0x00"),
              1);
}

} // namespace
