// The board-ID queries of fpgalib, end to end under boardsim: codes from the
// simulated ID lines and from the PCB_* environment variables.
#include "board_fixture.h"

#include <algorithm>

using Strings = std::vector<std::string>;

namespace {

// These are launcher options for probe(), in name and value pairs. The value 1 for cabled shows up
// in the platform code as bit 6, so queries report it as 64.
const Strings BOARD = {"--board-rev",      "37", "--board-partlist",     "90",
                       "--board-platform", "43", "--board-manufacturer", "113",
                       "--board-cabled",   "1"};

class BoardIdTest : public BoardFixture {
  protected:
    // V310 configured by an earlier process on a board with the codes above,
    // so that transfer 1 of each run is the configuration check.
    void SetUp() override {
        // Later runs give no board options and still see these codes, because they share the state
        // directory. The log is cleared afterwards so that a test counts only its own traffic. A
        // failed assertion here keeps the test body from running.
        ASSERT_EQ(probe({"v310-read:0"}, BOARD).exit_status, 0);
        clear_logs();
    }

    // The transfers after the configuration check.
    Strings code_transfers() const {
        // Erasing from an empty vector would be undefined, so a run without transfers is passed
        // through as it is.
        Strings seen = transfers();
        if (!seen.empty())
            seen.erase(seen.begin());
        return seen;
    }

    // Compares whole event strings, so only a write of exactly that value to that register counts.
    long strobes_of(const char *output_port0) const {
        const Strings seen = transfers();
        return std::count(seen.begin(), seen.end(), output_port0);
    }
};

// Bit 7 low is the platform strobe. The port 0 write identifies it, since the port 1 write that
// follows is 0xff for the part list as well.
constexpr const char *PLATFORM_STROBE = "WRITE addr=0x22 cmd=0x04 reg=4 value=0x7f";

// Each strobed code is two output writes (only its strobe low) and one read of
// input port 1; the revision needs no strobe.
TEST_F(BoardIdTest, CodesComeFromTheIdLines) {
    // All five queries run in one process, and their order shapes the transfers: cabled comes
    // after platform and is answered from that read, so it adds no strobe of its own.
    const auto result = probe({"rev", "partlist", "platform", "manufacturer", "cabled"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "rev 37\npartlist 90\nplatform 43\nmanufacturer 113\ncabled 64\n");
    // The revision is the low six bits of port 0: 0xe5 & 0x3f is 37. The other codes arrive
    // inverted in bits 1 to 7 of port 1: 0x4b shifted right by one is 0x25, and its seven bits
    // inverted give 0x5a, or 90. In the same way 0x29 gives 0x6b, which is platform 43 plus the
    // cabled bit 64, and 0x1c gives 113.
    EXPECT_EQ(code_transfers(), (Strings{
                                    "READ addr=0x22 cmd=0x80 reg=0 value=0xe5",
                                    "WRITE addr=0x22 cmd=0x04 reg=4 value=0xbf",
                                    "WRITE addr=0x22 cmd=0x05 reg=5 value=0xff",
                                    "READ addr=0x22 cmd=0x81 reg=1 value=0x4b",
                                    "WRITE addr=0x22 cmd=0x04 reg=4 value=0x7f",
                                    "WRITE addr=0x22 cmd=0x05 reg=5 value=0xff",
                                    "READ addr=0x22 cmd=0x81 reg=1 value=0x29",
                                    "WRITE addr=0x22 cmd=0x04 reg=4 value=0xff",
                                    "WRITE addr=0x22 cmd=0x05 reg=5 value=0xfe",
                                    "READ addr=0x22 cmd=0x81 reg=1 value=0x1c",
                                }));
    EXPECT_TRUE(syslog_lines().empty());
}

TEST_F(BoardIdTest, EachCodeIsReadOncePerProcess) {
    const auto result = probe({"rev", "manufacturer", "rev", "manufacturer"});
    EXPECT_EQ(result.out, "rev 37\nmanufacturer 113\nrev 37\nmanufacturer 113\n");
    // One read for the revision plus two writes and a read for the manufacturer; the repeated
    // queries add nothing.
    EXPECT_EQ(code_transfers().size(), 4U);
}

// The part list strobe writes 0xbf to port 0 and nothing restores it. Bit 6 therefore still reads
// 0 and bit 7 reads 1 later in the same process.
TEST_F(BoardIdTest, StrobePatternStaysOnTheOutputs) {
    const auto result = probe({"partlist", "v310-read:6", "v310-read:7"});
    EXPECT_EQ(result.out, "partlist 90\nv310-read:6 0\nv310-read:7 1\n");
}

struct CabledCase {
    // Becomes part of the test name, so it must be unique within its table and hold only
    // characters GoogleTest accepts there, which excludes spaces and hyphens.
    const char *label;
    const char *board_cabled;
    const char *output;
};

// GoogleTest finds this through the argument's namespace and prints the label instead of the raw
// bytes of the struct.
void PrintTo(const CabledCase &value, std::ostream *out) {
    *out << value.label;
}

const CabledCase CABLED_CASES[] = {
    {"Cabled", "1", "cabled 64\n"},
    {"NotCabled", "0", "cabled 0\n"},
};

class CabledTest : public BoardIdTest, public ::testing::WithParamInterface<CabledCase> {};

TEST_P(CabledTest, CabledFlagIsBitSixOfThePlatformLines) {
    // The option given here replaces the value 1 stored by SetUp, which is what makes the
    // NotCabled row meaningful.
    const auto result = probe({"cabled"}, {"--board-cabled", GetParam().board_cabled});
    EXPECT_EQ(result.out, GetParam().output);
    // Without a cached value, cabled has to strobe the platform lines itself, once.
    EXPECT_EQ(strobes_of(PLATFORM_STROBE), 1);
}

INSTANTIATE_TEST_SUITE_P(Lines, CabledTest, ::testing::ValuesIn(CABLED_CASES),
                         [](const auto &info) { return std::string(info.param.label); });

struct OverrideCase {
    const char *label;
    const char *setting;
    const char *operation;
    const char *output;
};

void PrintTo(const OverrideCase &value, std::ostream *out) {
    *out << value.label;
}

// strtol with automatic base, stopping at the first character that does not
// fit; the value is returned whatever its range, saturated to 32 bits as on the
// board (a 64-bit long narrowed would give 1, 0 and 2147483647).
const OverrideCase OVERRIDES[] = {
    {"Hexadecimal", "PCB_REV=0x1f", "rev", "rev 31\n"},
    {"Octal", "PCB_PARTLIST=017", "partlist", "partlist 15\n"},
    {"TrailingText", "PCB_PLATFORM=12abc", "platform", "platform 12\n"},
    {"Empty", "PCB_MANUFACTURER=", "manufacturer", "manufacturer 0\n"},
    {"NoDigits", "PCB_REV=abc", "rev", "rev 0\n"},
    {"CabledAsGiven", "PCB_CABLED=1", "cabled", "cabled 1\n"},
    {"BeyondTheLines", "PCB_MANUFACTURER=1000", "manufacturer", "manufacturer 1000\n"},
    {"Beyond32Bits", "PCB_REV=4294967297", "rev", "rev 2147483647\n"},
    {"HexBeyond32Bits", "PCB_PLATFORM=0x100000000", "platform", "platform 2147483647\n"},
    {"Below32Bits", "PCB_PARTLIST=-2147483649", "partlist", "partlist -2147483648\n"},
};

class OverrideTest : public BoardIdTest, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(OverrideTest, EnvironmentValueIsUsedWithoutTouchingTheBus) {
    const OverrideCase &value = GetParam();
    const auto result = probe({value.operation}, {}, {value.setting});
    EXPECT_EQ(result.out, value.output);
    // Checks all logged bus requests, not just transfers, so even the configuration check must be
    // absent.
    EXPECT_TRUE(i2c_events().empty());
}

INSTANTIATE_TEST_SUITE_P(Environment, OverrideTest, ::testing::ValuesIn(OVERRIDES),
                         [](const auto &info) { return std::string(info.param.label); });

// `environment` is in place before the probe starts, while setenv and unsetenv among the
// operations change it inside the running process and print a line of their own.
struct SequenceCase {
    const char *label;
    Strings environment;
    Strings operations;
    const char *output;
};

void PrintTo(const SequenceCase &value, std::ostream *out) {
    *out << value.label;
}

// A negative value is returned but does not count as cached. With PCB_PARTLIST=-3 the first query
// gives -3 and the second looks again and finds 4. That value is kept, so the later change to 9
// has no effect.
const SequenceCase SEQUENCES[] = {
    {"OverrideIsReadOnce",
     {"PCB_REV=0x1f"},
     {"rev", "setenv:PCB_REV=5", "rev"},
     "rev 31\nsetenv:PCB_REV=5 0\nrev 31\n"},
    {"NegativeOverrideIsReadAgain",
     {"PCB_PARTLIST=-3"},
     {"partlist", "setenv:PCB_PARTLIST=4", "partlist", "setenv:PCB_PARTLIST=9", "partlist"},
     "partlist -3\nsetenv:PCB_PARTLIST=4 0\npartlist 4\nsetenv:PCB_PARTLIST=9 0\npartlist 4\n"},
    {"NegativeOverrideThenHardware",
     {"PCB_PARTLIST=-3"},
     {"partlist", "unsetenv:PCB_PARTLIST", "partlist"},
     "partlist -3\nunsetenv:PCB_PARTLIST 0\npartlist 90\n"},
    // The hardware read of the platform fills the cabled cache first.
    {"PlatformFirstIgnoresCabledOverride",
     {"PCB_CABLED=1"},
     {"platform", "cabled"},
     "platform 43\ncabled 64\n"},
    // The override is used, then the platform read overwrites it.
    {"CabledFirstThenPlatformOverwrites",
     {"PCB_CABLED=5"},
     {"cabled", "platform", "cabled"},
     "cabled 5\nplatform 43\ncabled 64\n"},
    {"PlatformOverrideLeavesCabledToTheLines",
     {"PCB_PLATFORM=7"},
     {"platform", "cabled", "platform"},
     "platform 7\ncabled 64\nplatform 7\n"},
    // The cabled read drops the platform code it saw.
    {"CabledReadDoesNotKeepThePlatform", {}, {"cabled", "platform"}, "cabled 64\nplatform 43\n"},
};

class SequenceTest : public BoardIdTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceTest, CachesFollowTheCallOrder) {
    const SequenceCase &sequence = GetParam();
    // The operations must share one process, because the caches do not outlive it.
    const auto result = probe(sequence.operations, {}, sequence.environment);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, sequence.output);
}

INSTANTIATE_TEST_SUITE_P(Order, SequenceTest, ::testing::ValuesIn(SEQUENCES),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(BoardIdTest, CabledReadStrobesThePlatformAgainForThePlatformQuery) {
    ASSERT_EQ(probe({"cabled", "platform", "cabled"}).exit_status, 0);
    // The first cabled query strobes and keeps only its own flag, so platform strobes again. The
    // last cabled query is served from the cache, leaving two strobes for three queries.
    EXPECT_EQ(strobes_of(PLATFORM_STROBE), 2);
}

struct FailedReadCase {
    const char *label;
    // The number after @ picks the one request that fails. Read 2 is the first read after the
    // configuration check, and the retry finds the bus working again.
    const char *faults;
    const char *query;
    const char *value;
};

void PrintTo(const FailedReadCase &value, std::ostream *out) {
    *out << value.label;
}

// Read 1 is the configuration check and write 1 the first strobe write.
const FailedReadCase FAILED_READS[] = {
    {"Revision", "i2c1.read=EIO@2", "rev", "37"},
    {"PartList", "i2c1.read=EIO@2", "partlist", "90"},
    {"Platform", "i2c1.read=EIO@2", "platform", "43"},
    {"Manufacturer", "i2c1.read=EIO@2", "manufacturer", "113"},
    {"Cabled", "i2c1.read=EIO@2", "cabled", "64"},
    {"StrobeWrite", "i2c1.write=EIO@1", "manufacturer", "113"},
    {"SecondStrobeWrite", "i2c1.write=EIO@2", "partlist", "90"},
};

class FailedReadTest : public BoardIdTest, public ::testing::WithParamInterface<FailedReadCase> {};

// Both queries run in one process, so the second answer shows that -1 was not cached. The Revision
// row expects "rev -1" and then "rev 37". These bus errors must also leave the system log empty.
TEST_P(FailedReadTest, LeavesTheCacheEmptySoTheNextCallAsksAgain) {
    const FailedReadCase &failure = GetParam();
    const std::string query = failure.query;
    const auto result = probe({query, query}, {"--faults", failure.faults});
    EXPECT_EQ(result.out, query + " -1\n" + query + " " + failure.value + "\n");
    EXPECT_TRUE(syslog_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedReadTest, ::testing::ValuesIn(FAILED_READS),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(BoardIdTest, ExpanderThatCannotBeOpenedGivesMinusOneAndIsTriedAgain) {
    const auto result = probe({"rev", "rev"}, {"--faults", "i2c1.open=ENOENT@1"});
    EXPECT_EQ(result.out, "rev -1\nrev 37\n");
    // Only the first open fails, and it accounts for both messages; the second query opens the
    // device and logs nothing.
    EXPECT_EQ(syslog_lines(), (Strings{
                                  "err open_i2c_device: open(/dev/i2c-1) failed: No such file "
                                  "or directory",
                                  "err Cannot init V310@0x22: No such file or directory",
                              }));
}

struct BadPreset {
    const char *option;
    const char *value;
    const char *message;
};

void PrintTo(const BadPreset &value, std::ostream *out) {
    *out << value.option << ' ' << value.value;
}

const BadPreset BAD_PRESETS[] = {
    {"--board-rev", "64", "boardsim: --board-rev needs a value from 0 to 63, not \"64\"\n"},
    {"--board-cabled", "2", "boardsim: --board-cabled needs a value from 0 to 1, not \"2\"\n"},
    {"--board-partlist", "x",
     "boardsim: --board-partlist needs a value from 0 to 127, not \"x\"\n"},
};

// Derives from BoardFixture directly, as a launcher that refuses its options needs no configured
// expander.
class BadPresetTest : public BoardFixture, public ::testing::WithParamInterface<BadPreset> {};

TEST_P(BadPresetTest, LauncherRefusesCodesTheLinesCannotCarry) {
    const BadPreset &preset = GetParam();
    const auto result = probe({"rev"}, {preset.option, preset.value});
    // The launcher itself exits with 125, and the empty standard output shows that the query
    // printed no answer.
    EXPECT_EQ(result.exit_status, 125);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, preset.message);
}

// Skips the 8 characters of "--board-", since hyphens are not allowed in a test name:
// "--board-rev" becomes "rev". Each option may therefore appear only once in the table.
INSTANTIATE_TEST_SUITE_P(Launcher, BadPresetTest, ::testing::ValuesIn(BAD_PRESETS),
                         [](const auto &info) { return std::string(info.param.option + 8); });

} // namespace
