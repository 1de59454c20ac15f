// fpgactl on the simulated board: registers from and into fpga_regs.bin, the
// SPI transfers it makes, board codes and expander pins.
#include "process.h"
#include "temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

using namespace testing_support;

namespace {

// Runs fpgactl once per command under the board simulator and checks its output, its status and
// its effect on the simulated hardware. The commands of a test share one state directory, so
// registers and expander pins carry over from run to run. Tests prepare registers by writing
// fpga_regs.bin, run a command, and then read the file or the event log directly instead of
// trusting fpgactl's own report. SetUp has to come first, because the directory does not exist
// until the launcher has run. Status 1 stands for a failed or refused operation and status 2 for a
// command that is malformed or names something unknown.
class FpgactlTest : public ::testing::Test {
  protected:
    std::string board() const { return state.file("board"); }

    // args go to fpgactl, launcher to the simulator in front of it, and environment to the
    // process. Since board() stays the same, a level or register set by one call is there for the
    // next.
    RunResult fpgactl(const std::vector<std::string> &args,
                      const std::vector<std::string> &launcher = {},
                      const Environment &environment = {}) {
        std::vector<std::string> words = {FPGACTL_PATH};
        words.insert(words.end(), args.begin(), args.end());
        return run(under_boardsim(board(), launcher, words), environment);
    }

    // Register values as the FPGA holds them, 16 bits little-endian each.
    void preset(const std::map<int, uint16_t> &values) {
        // Starts from the existing contents, so registers that are not named in values keep what
        // they hold.
        std::string file = file_exists(board() + "/fpga_regs.bin")
                               ? read_file(board() + "/fpga_regs.bin")
                               : std::string();
        for (const auto &[addr, value] : values) {
            // Register addr occupies bytes 2 * addr and 2 * addr + 1, so address 659 needs a file
            // of at least 1320 bytes. Gaps are filled with zero.
            if (file.size() < static_cast<size_t>(addr * 2 + 2))
                file.resize(static_cast<size_t>(addr * 2 + 2), '\0');
            // Low byte first: 0x8123 at address 0 is stored as 0x23, 0x81.
            file[addr * 2] = static_cast<char>(value & 0xFF);
            file[addr * 2 + 1] = static_cast<char>(value >> 8);
        }
        write_file(board() + "/fpga_regs.bin", file);
    }

    uint16_t reg(int addr) const {
        const std::string file = read_file(board() + "/fpga_regs.bin");
        // A register beyond the end of the file counts as 0, matching the zero fill in preset().
        if (file.size() < static_cast<size_t>(addr * 2 + 2))
            return 0;
        // Without the casts to uint8_t a signed char such as 0xFF would be widened to -1 and set
        // the upper byte too, spoiling a value like 0x12FF.
        return static_cast<uint16_t>(static_cast<uint8_t>(file[addr * 2]) |
                                     static_cast<uint8_t>(file[addr * 2 + 1]) << 8);
    }

    // Returns the SPI transfer lines in log order. The log grows over all runs of a test, so
    // callers note the count beforehand and look at what was added.
    std::vector<std::string> spi_transfers() const {
        std::vector<std::string> lines;
        std::istringstream events(read_file(board() + "/events.log"));
        for (std::string line; std::getline(events, line);)
            if (line.rfind("spi TRANSFER", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    void SetUp() override {
        // The launcher makes the state directory; an empty run gives one.
        ASSERT_EQ(fpgactl({"--help"}).exit_status, 0);
    }

    // Removed and made anew with the fixture object, so no test sees the registers of another.
    TempDir state;
};

} // namespace

TEST_F(FpgactlTest, GetPrintsRegistersAndFields) {
    // 0x0A is binary 1010, which gives the four PLL bits 0, 1, 0, 1 from the lowest up. 0x5F
    // splits into 1, 1, 3 for bits 3:2 and 5 for bits 6:4. Address 136 is 0x88 and 659 is 0x293.
    preset({{0, 0x8123}, {3, 0x0A}, {136, 0x8009}, {659, 0x5F}});
    // The cases mix upper and lower case, decimal and hexadecimal addresses, and whole registers
    // with single fields, since get accepts them all. Text output is hexadecimal, JSON output
    // decimal.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"get", "FPGA_VERSION"}, "FPGA_VERSION (0x0) = 0x8123\n"},
        {{"get", "fpga_version", "0x88.fpga_type"},
         "FPGA_VERSION (0x0) = 0x8123\nFPGA_TYPE.FPGA_TYPE = 0x9\n"},
        {{"get", "3"},
         "PLL_STATUS_VECTOR (0x3) = 0xA\n  SYS_SRAM_PLL = 0x0\n  ASI_RX_PLL = 0x1\n"
         "  ASI_TX_PLL = 0x0\n  IFDAC_PLL = 0x1\n"},
        {{"get", "ADAP_ALARMS.CLIP_OVERFLOW"}, "ADAP_ALARMS.CLIP_OVERFLOW = 0x5\n"},
        {{"--json", "get", "ADAP_ALARMS", "FPGA_TYPE.EXTRA_INFO"},
         "[{\"name\":\"ADAP_ALARMS\",\"addr\":659,\"value\":95,\"fields\":{\"LIN_OVERFLOW_I\":1,"
         "\"LIN_OVERFLOW_Q\":1,\"NON_LIN_LIMIT\":3,\"CLIP_OVERFLOW\":5}},"
         "{\"name\":\"FPGA_TYPE.EXTRA_INFO\",\"addr\":136,\"value\":1}]\n"},
    };
    for (const auto &c : cases) {
        const RunResult result = fpgactl(c.args);
        EXPECT_EQ(result.exit_status, 0) << c.args.back() << result.err;
        EXPECT_EQ(result.out, c.out) << c.args.back();
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(FpgactlTest, SetWritesRegistersAndFieldsInPlace) {
    // Both registers start with bits set around the fields to be written, so a set that overwrote
    // its neighbours would show.
    preset({{659, 0x5F}, {768, 0xFFFF}});
    // Field writes keep the other bits: 0x5F with bits 6:4 set to 2 becomes 0x2F. The last two
    // cases build on each other, as 0xFFFF loses bit 13 to become 0xDFFF and then gets 0x12 as its
    // low byte, so their order matters.
    const struct {
        std::vector<std::string> args;
        int addr;
        uint16_t expected;
    } cases[] = {
        {{"set", "FPGA_CTRL", "0x1234"}, 11, 0x1234},
        {{"set", "dsp_mute", "1"}, 12, 1},
        {{"set", "ADAP_ALARMS.CLIP_OVERFLOW", "2"}, 659, 0x2F},
        {{"set", "0x300.enable", "0"}, 768, 0xDFFF},
        {{"set", "DMA_CTRL_CH_0.GPMC_BLOCKS", "0x12"}, 768, 0xDF12},
    };
    for (const auto &c : cases) {
        const RunResult result = fpgactl(c.args);
        EXPECT_EQ(result.exit_status, 0) << c.args[1] << result.err;
        EXPECT_EQ(result.out, "");
        // Reads the simulator's file and not fpgactl get, so an error common to reading and
        // writing cannot hide itself.
        EXPECT_EQ(reg(c.addr), c.expected) << c.args[1];
    }
}

TEST_F(FpgactlTest, RefusesUnknownNamesAndValuesThatDoNotFit) {
    preset({{659, 0x5F}});
    // The limits are tried at the first value that does not fit: 0x80 for 7 bits, 8 for 3 bits,
    // 0x10000 for 16. Trailing letters, negative numbers, missing or extra words and an empty
    // command line are refused as well.
    const std::vector<std::vector<std::string>> cases = {
        {"get", "NO_SUCH_REGISTER"},
        {"get", "FPGA_VERSION", "15"}, // no register at 15
        {"get", "FPGA_VERSION.NOPE"},
        {"get"},
        {"set", "ADAP_ALARMS", "0x80"},            // 7 bits
        {"set", "ADAP_ALARMS.CLIP_OVERFLOW", "8"}, // 3 bits
        {"set", "FPGA_CTRL", "0x10000"},
        {"set", "FPGA_CTRL", "-1"},
        {"set", "FPGA_CTRL", "12abc"},
        {"set", "FPGA_CTRL"},
        {"pin", "get", "24"},
        {"pin", "set", "v310", "3", "2"},
        {"pin", "toggle", "3"},
        {"dump", "extra"},
        {"frobnicate"},
        {"--no-such-option", "list"},
        {},
    };
    // Taken before the loop because runs in SetUp write to the same log.
    const size_t transfers_before = spi_transfers().size();
    for (const auto &args : cases) {
        const RunResult result = fpgactl(args);
        // back() on an empty vector is undefined, so the call without arguments gets a label of
        // its own.
        const std::string name = args.empty() ? "(none)" : args.back();
        EXPECT_EQ(result.exit_status, 2) << name;
        EXPECT_EQ(result.out, "") << name;
        EXPECT_NE(result.err.find("fpgactl: "), std::string::npos) << name << result.err;
    }
    EXPECT_EQ(spi_transfers().size(), transfers_before); // nothing reached the FPGA
    // The two refused writes to ADAP_ALARMS must leave the preset value untouched.
    EXPECT_EQ(reg(659), 0x5F);
}

// Every register of the table in one transfer each, in table order, with
// the values the FPGA holds.
TEST_F(FpgactlTest, DumpReadsEveryRegisterOnce) {
    std::map<int, uint16_t> values;
    // Covers addresses 0 to 913, the last one in the table. The values are distinct and fit 16
    // bits, the largest being 913 * 7 + 1 = 6392, so reading a wrong address gives a wrong number.
    for (int addr = 0; addr < 914; ++addr)
        values[addr] = static_cast<uint16_t>(addr * 7 + 1);
    preset(values);
    const size_t before = spi_transfers().size();
    const RunResult result = fpgactl({"--json", "dump"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const nlohmann::json dump = nlohmann::json::parse(result.out);
    ASSERT_EQ(dump.size(), 161u);
    std::vector<std::string> transfers = spi_transfers();
    // Cuts off the transfers of earlier runs, leaving those of this dump.
    transfers.erase(transfers.begin(), transfers.begin() + static_cast<long>(before));
    // Both lists must have the same length before the loop uses one index for the two.
    ASSERT_EQ(transfers.size(), 161u);
    for (size_t i = 0; i < dump.size(); ++i) {
        const int addr = dump[i]["addr"];
        EXPECT_EQ(dump[i]["value"], values[addr]) << addr;
        char expected[64];
        // The space after the address is part of the prefix, so 0x3 cannot pass for 0x30.
        snprintf(expected, sizeof expected, "spi TRANSFER len=4 read addr=0x%x ", addr);
        EXPECT_EQ(transfers[i].rfind(expected, 0), 0u) << transfers[i];
    }
    EXPECT_EQ(dump.front()["name"], "FPGA_VERSION");
    EXPECT_EQ(dump.back()["name"], "SAMPLING_SAT");

    const RunResult text = fpgactl({"dump"});
    EXPECT_EQ(text.exit_status, 0);
    // Address 136 was preset to 136 * 7 + 1 = 953, which is 0x3B9.
    EXPECT_NE(text.out.find("\nFPGA_TYPE (0x88) = 0x3B9\n"), std::string::npos);
}

TEST_F(FpgactlTest, LibraryFailuresEndWithStatusOne) {
    // Covers reading, writing, dumping and identifying, so each command has to pass a library
    // failure on as status 1 and not as the status 2 of a usage error.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"get", "FPGA_TYPE"},
                                                 {"set", "FPGA_CTRL", "1"},
                                                 {"dump"},
                                                 {"identity"}}) {
        const RunResult result = fpgactl(args, {"--faults", "spi.transfer=EIO"});
        EXPECT_EQ(result.exit_status, 1) << args[0];
        // The library's reason reaches the terminal too.
        EXPECT_NE(result.err.find("fpgactl: ioctl(\"/dev/spidev2.0\", SPI_IOC_MESSAGE(1) - "),
                  std::string::npos)
            << args[0] << result.err;
    }
    // The same failure must also be in the system log, there with the register's address and name.
    EXPECT_NE(read_file(board() + "/syslog.log")
                  .find("err ioctl(\"/dev/spidev2.0\", SPI_IOC_MESSAGE(1) - read, 4) for reg "
                        "0x88 (FPGA_TYPE) failed: Input/output error"),
              std::string::npos);
    // The third transfer of a dump fails: two lines are out, then status 1.
    const RunResult dump = fpgactl({"dump"}, {"--faults", "spi.transfer=EIO@3"});
    EXPECT_EQ(dump.exit_status, 1);
    // Registers are printed as they are read, so what came before the failure stays on standard
    // output.
    EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), 2);
}

TEST_F(FpgactlTest, IdentityAndBoardCodes) {
    const RunResult identity =
        fpgactl({"--json", "identity"},
                {"--fpga-version", "0x8123", "--fpga-type", "0x8009", "--fpga-type2", "0x0011"});
    EXPECT_EQ(identity.exit_status, 0);
    // JSON shows the numbers in decimal: 0x8123 is 33059 and 0x8009 is 32777, whose type code is
    // 9. The type2 value given as 0x0011 is reported as 19, or 0x13.
    EXPECT_EQ(identity.out, "{\"version\":33059,\"type\":32777,\"type2\":19,\"type_code\":9,"
                            "\"type_name\":\"DVB-T2 modulator\"}\n");
    // This run passes no identity options and must still report the same numbers, now in
    // hexadecimal.
    EXPECT_EQ(fpgactl({"identity"}).out,
              "version = 0x8123\ntype = 0x8009\ntype2 = 0x0013\ntype code = 0x9 (DVB-T2 "
              "modulator)\n");

    // The flag --board-cabled 1 comes back as 64, so the cabled code is a bit in place and not 0
    // or 1.
    const std::vector<std::string> codes = {"--board-rev",      "42", "--board-partlist",     "100",
                                            "--board-platform", "33", "--board-manufacturer", "77",
                                            "--board-cabled",   "1"};
    EXPECT_EQ(fpgactl({"board"}, codes).out,
              "revision = 42\npartlist = 100\nplatform = 33\nmanufacturer = 77\ncabled = 64\n");
    // The environment overrides as the library honours it.
    const RunResult overridden =
        fpgactl({"--json", "board"}, codes, {{"PCB_REV", "0x1f"}, {"PCB_MANUFACTURER", "5"}});
    EXPECT_EQ(overridden.out, "{\"revision\":31,\"partlist\":100,\"platform\":33,"
                              "\"manufacturer\":5,\"cabled\":64}\n");
}

TEST_F(FpgactlTest, PinsOfBothExpanders) {
    // V310's pins 0 to 5 carry the board revision.
    for (int pin = 0; pin < 6; ++pin) {
        // 0x2A is binary 101010, so pins 1, 3 and 5 read 1 and pins 0, 2 and 4 read 0.
        const RunResult result =
            fpgactl({"pin", "get", "v310", std::to_string(pin)}, {"--board-rev", "0x2A"});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, "v310 pin " + std::to_string(pin) + " = " +
                                  std::to_string((0x2A >> pin) & 1) + "\n");
    }
    // V171's pins are outputs; a level set in one run holds in the next.
    EXPECT_EQ(fpgactl({"pin", "get", "8"}).out, "v171 pin 8 = 0\n"); // low after configuration
    // Without an expander name the command means v171, as the answers below show.
    EXPECT_EQ(fpgactl({"pin", "set", "8", "1"}).exit_status, 0);
    EXPECT_EQ(fpgactl({"--json", "pin", "get", "v171", "8"}).out,
              "{\"expander\":\"v171\",\"pin\":8,\"value\":1}\n");
    // The name is accepted in upper case and printed in lower case.
    EXPECT_EQ(fpgactl({"pin", "set", "V171", "23", "0"}).exit_status, 0);
    EXPECT_EQ(fpgactl({"pin", "get", "23"}).out, "v171 pin 23 = 0\n");
    // The test has not set pin 22, so its 1 shows that clearing pin 23 leaves the neighbour alone.
    EXPECT_EQ(fpgactl({"pin", "get", "22"}).out, "v171 pin 22 = 1\n");

    // An expander that cannot be reached is a library failure, hence status 1.
    const RunResult failed = fpgactl({"pin", "get", "3"}, {"--faults", "i2c1.open=ENOENT"});
    EXPECT_EQ(failed.exit_status, 1);
}

TEST_F(FpgactlTest, ListShowsTheTable) {
    const RunResult text = fpgactl({"list"});
    EXPECT_EQ(text.exit_status, 0);
    // The columns have fixed widths, so the spaces in the expected text count.
    EXPECT_EQ(text.out.rfind("0x000  FPGA_VERSION               16 bits  flag 1\n", 0), 0u);
    EXPECT_NE(text.out.find("0x293  ADAP_ALARMS                 7 bits  flag 0\n"
                            "         [0] LIN_OVERFLOW_I\n         [1] LIN_OVERFLOW_Q\n"
                            "         [3:2] NON_LIN_LIMIT\n         [6:4] CLIP_OVERFLOW\n"),
              std::string::npos);
    const nlohmann::json list = nlohmann::json::parse(fpgactl({"--json", "list"}).out);
    // The same number of entries as the dump has, since both walk the register table.
    ASSERT_EQ(list.size(), 161u);
    EXPECT_EQ(list[3]["fields"].size(), 4u);
    // The last entry has address 913, which is why the dump test presets 914 registers.
    EXPECT_EQ(list[160]["addr"], 913);
    const RunResult help = fpgactl({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out.rfind("Usage: fpgactl", 0), 0u);
}

// An input pin cannot be driven: the set is refused before anything is
// written, and what pin get and the chip's registers say stays as it was.
TEST_F(FpgactlTest, SettingAnInputPinIsRefused) {
    // With this revision pin 0 is low, so a set to 1 that slipped through would change the
    // reading.
    const std::vector<std::string> codes = {"--board-rev", "0x2A"};
    // This first access also lets a fresh expander be configured, so those writes are in the log
    // before the snapshot below is taken.
    ASSERT_EQ(fpgactl({"pin", "get", "v310", "0"}, codes).out, "v310 pin 0 = 0\n");
    const std::string events_before = read_file(board() + "/events.log");
    const RunResult refused = fpgactl({"pin", "set", "v310", "0", "1"}, codes);
    // The command is well formed and names an existing pin, so the refusal is status 1 and not the
    // usage status 2.
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, "fpgactl: v310 pin 0 is an input: only an output pin can be set\n");
    // The log is only appended to, so cutting off the old length leaves the events of the refused
    // set.
    const std::string events = read_file(board() + "/events.log").substr(events_before.size());
    EXPECT_EQ(events.find("i2c1 WRITE"), std::string::npos) << events;
    EXPECT_EQ(fpgactl({"pin", "get", "v310", "0"}, codes).out, "v310 pin 0 = 0\n");
    // An output pin of the same expander is still set.
    EXPECT_EQ(fpgactl({"pin", "set", "v310", "16", "0"}).exit_status, 0);
    EXPECT_EQ(fpgactl({"pin", "get", "v310", "16"}).out, "v310 pin 16 = 0\n");
}

TEST_F(FpgactlTest, UnknownExpanderIsNamed) {
    // Tries get and set, because the message has to repeat the subcommand as well as the unknown
    // name.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"pin", "get", "v999", "3"}, {"pin", "set", "x1", "3", "1"}}) {
        const RunResult result = fpgactl(args);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.err.rfind("fpgactl: pin " + args[1] + ": unknown expander '" + args[2] +
                                       "' (v171 or v310)\nUsage: fpgactl",
                                   0),
                  0u)
            << result.err;
    }
}

// The library's notes of what it does (a fresh expander's configuration)
// stay off the terminal; its failures do not (see LibraryFailuresEndWithStatusOne).
TEST_F(FpgactlTest, NoInformationalNotesOnStandardError) {
    for (const std::vector<std::string> &args : {std::vector<std::string>{"board"},
                                                 {"pin", "get", "v310", "3"},
                                                 {"pin", "set", "4", "1"}}) {
        // A new board for each command makes each one meet an unconfigured expander; on a shared
        // board the notes could appear in the first run only.
        TempDir fresh;
        // The fpgactl() helper is tied to the fixture's board, so the command line is put together
        // here by a lambda that is called on the spot.
        const RunResult result = run(under_boardsim(fresh.file("board"), {}, [&] {
            std::vector<std::string> words = {FPGACTL_PATH};
            words.insert(words.end(), args.begin(), args.end());
            return words;
        }()));
        EXPECT_EQ(result.exit_status, 0) << args[0];
        EXPECT_EQ(result.err, "") << args[0];
    }
}
