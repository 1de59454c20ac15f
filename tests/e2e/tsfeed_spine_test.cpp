// tsfeed's command line, test pattern, file feed and start-up, run for real
// under the board simulator.
#include "board.h"
#include "process.h"
#include "temp_dir.h"
#include "ts_generator.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Runs the real tsfeed executable as a child process and compares its exit status, standard
// output, standard error and the files left in the simulator's state directory. The fixture builds
// the launcher command line and the input stream. Tests that need several independent boards call
// the launcher directly with a directory per case. Two files carry most of the evidence:
// tsdma0.out holds the bytes that reached the device, and events.log holds the device requests. A
// missing events.log is read as proof that tsfeed stopped before touching hardware.
const std::string USAGE_HEAD =
    std::string("Usage: ") + TSFEED_PATH +
    " [-d devname] [-s|-r portno] [-f sourcefile] [-j jittercomp] [-c on/off]\n"
    "\t-d devname : use destdev <devname> in stead of /dev/tsdma0\n"
    "\t-s portno : Read raw data from UDP socket <portno>\n"
    "\t-r portno : Read RTP data from UDP socket <portno>\n"
    "\t-f sourcefile : Read raw data from file <sourcefile>\n";

// The whole usage text, as --help prints it.
const std::string &usage() {
    // The child runs once per test process, at the first call, and later calls reuse the text.
    // Tests compare this standard output of --help with the standard error of faulty calls, so
    // both must print the same words.
    static const std::string text = [] {
        const testing_support::RunResult result = testing_support::run({TSFEED_PATH, "--help"});
        // If --help fails, the marker text takes the place of the usage, so the comparisons fail
        // visibly instead of matching an empty string.
        return result.exit_status == 0 ? result.out : std::string("(--help failed)");
    }();
    return text;
}

// googletest builds a new fixture object for every TEST_F, so what one test leaves on its board is
// not seen by the next.
class TsfeedTest : public BoardTest {
  protected:
    // args go to tsfeed itself, while launcher_options go to the simulator in front of it (faults,
    // virtual clock, window address). Repeated calls within one test share the fixture's board
    // directory.
    RunResult tsfeed(const std::vector<std::string> &args,
                     const std::vector<std::string> &launcher_options = {}) {
        return run(board.argv(TSFEED_PATH, args, launcher_options));
    }
    // Writes a generated stream of 188-byte packets and returns its path; 100 packets give 18800
    // bytes. The name is fixed, so a second call in the same test replaces the first stream.
    std::string make_stream(size_t packets) {
        TsGeneratorConfig config;
        config.packet_count = packets;
        const auto bytes = generate_ts(config);
        const std::string path = state.file("input.ts");
        // Copying by iterator range keeps zero bytes, which a conversion from a C string would cut
        // off.
        write_file(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
};

TEST_F(TsfeedTest, UsageWhenNoModeIsSelected) {
    // The first element is spelled out because it fixes the element type of the braced list; the
    // others are converted to it. No arguments, port 0, a negative port and -h 0 must all count as
    // no mode chosen.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"-s", "0"}, {"-r", "-5"}, {"-h", "0", "-c", "2"}}) {
        const RunResult result = tsfeed(args);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, usage());
        EXPECT_EQ(result.out, "");
    }
}

// --help: the usage on standard output and status 0; the established lines
// come first, then one line for every other option.
TEST_F(TsfeedTest, HelpShowsEveryOption) {
    // -d comes before --help, yet the expected head still names /dev/tsdma0: the help shows the
    // built-in device, not the chosen one. This runs without the simulator, since help needs no
    // board.
    const RunResult result = run({TSFEED_PATH, "-d", "/dev/other", "--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // rfind with position 0 can match only at the very start, so this is a prefix test. Printing
    // the output on failure shows what came instead.
    EXPECT_EQ(result.out.rfind(USAGE_HEAD, 0), 0u) << result.out;
    // The newline and tab in front pin the option to the start of its own line, and the space
    // behind it keeps a short name from matching the beginning of a longer one.
    for (const char *option : {"-h", "-F", "-m", "-M", "-o", "-p", "-c", "-j", "--group=ADDR",
                               "--source=ADDR", "--interface=NAME", "--stats=json", "--help"})
        EXPECT_NE(result.out.find(std::string("\n\t") + option + " "), std::string::npos) << option;
    EXPECT_NE(result.out.find("Ctrl-C twice"), std::string::npos);
    EXPECT_FALSE(file_exists(board.file("events.log")));
}

TEST_F(TsfeedTest, UnknownLongOptionIsAnOptionFault) {
    const RunResult result = tsfeed({"--bogus"});
    EXPECT_EQ(result.exit_status, 1);
    // The first line is getopt's own message, which begins with the program path as it was called.
    // The '?' in the second is getopt's return value for a fault, so it does not name the
    // offending option.
    EXPECT_EQ(result.err, std::string(TSFEED_PATH) + ": unrecognized option '--bogus'\n" +
                              "Unknown option '?'\n" + usage());
    EXPECT_EQ(result.out, "");
}

TEST_F(TsfeedTest, OptionFaultsNameTheOptionAndShowTheBuiltInDevice) {
    // usage() was taken from a run without -d, so equality here shows that the earlier -d
    // /dev/other leaves the printed default alone.
    RunResult result = tsfeed({"-d", "/dev/other", "-x"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, std::string(TSFEED_PATH) + ": invalid option -- 'x'\n" +
                              "Unknown option '?'\n" + usage());
    // A missing argument ends in the same '?' line as an unknown option; only getopt's message
    // tells them apart.
    result = tsfeed({"-s"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, std::string(TSFEED_PATH) + ": option requires an argument -- 's'\n" +
                              "Unknown option '?'\n" + usage());
    // No mode ran and FPGA access was not started.
    EXPECT_FALSE(file_exists(board.file("events.log")));
}

TEST_F(TsfeedTest, TestPatternFileAndItsChecksum) {
    const std::string path = state.file("pattern.bin");
    write_file(path, std::string(2000, 'x')); // an existing file is truncated
    const std::string source = make_stream(10);
    // -o wins over -f and -h given with it: the pattern is written and the program ends, without
    // feeding the source.
    const RunResult result = tsfeed({"-o", path, "-f", source, "-h", "1"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "CRC16 for file " + path + " is 0x4ff1\n");
    const std::string pattern = read_file(path);
    // A fatal check, because the loop below indexes up to byte 511. It would also catch leftovers
    // of the 2000 bytes written before.
    ASSERT_EQ(pattern.size(), 512u);
    for (int i = 0; i < 256; ++i) {
        // The pattern is 256 byte pairs, one falling and one rising: i = 0 gives 255, 0 and i =
        // 255 gives 0, 255. The cast matters where char is signed, as 255 would otherwise compare
        // as -1.
        EXPECT_EQ(static_cast<uint8_t>(pattern[2 * i]), 255 - i);
        EXPECT_EQ(static_cast<uint8_t>(pattern[2 * i + 1]), i);
    }
    // Neither FPGA access nor the device was touched.
    EXPECT_FALSE(file_exists(board.file("events.log")));
    EXPECT_FALSE(file_exists(board.file("tsdma0.out")));
}

TEST_F(TsfeedTest, TestPatternThatCannotBeCreated) {
    const std::string path = state.file("missing-dir/pattern.bin");
    // The parent directory does not exist, so creating the file fails with ENOENT and no checksum
    // line follows.
    const RunResult result = tsfeed({"-o", path});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Cannot create file " + path + ": No such file or directory\n");
}

TEST_F(TsfeedTest, TestPatternThatCannotBeWrittenIsAFailure) {
    // The file opens, but no byte fits: the checksum is still shown, and the
    // status says the file does not hold the pattern.
    const RunResult result = tsfeed({"-o", "/dev/full"});
    // Linux's /dev/full accepts the open and refuses writes with ENOSPC. The checksum equals that
    // of the good file, so it describes the pattern and not what was stored.
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Failed to write 512 bytes to file /dev/full: No space left on device\n"
                          "CRC16 for file /dev/full is 0x4ff1\n");
}

TEST_F(TsfeedTest, FileFeedCapturesTheFileExactly) {
    const std::string source = make_stream(1000);
    // The sizes cover different block edges: 8192 and 1000 are no multiples of 188, 188000 takes
    // all 1000 packets in one read, and 1 goes byte by byte. The captured bytes must not depend on
    // the choice.
    for (const std::string read_size : {"8192", "1000", "188000", "1"}) {
        const std::string dir = "board-" + read_size;
        std::vector<std::string> argv = {TSFEED_PATH, "-f", source, "-M", read_size};
        // Each size gets its own state directory, so a capture cannot contain bytes from the
        // previous round.
        const RunResult result = run(under_boardsim(state.file(dir), {}, argv));
        EXPECT_EQ(result.exit_status, 0) << read_size;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(state.file(dir + "/tsdma0.out")), read_file(source)) << read_size;
        const std::string events = read_file(state.file(dir + "/events.log"));
        // Without -c the mode sent to the device is 1; the empty-file test shows that "-c on"
        // sends 0.
        EXPECT_NE(events.find("tsdma0 SET_CRCMODE mode=1\n"), std::string::npos);
    }
}

TEST_F(TsfeedTest, EmptyFileOpensTheDeviceAndWritesNothing) {
    const std::string source = state.file("empty.ts");
    write_file(source, "");
    // The virtual clock step of 5 is longer than the meter's three seconds, and still nothing is
    // printed, because no write takes place.
    const RunResult result = tsfeed({"-f", source, "-c", "on"}, {"--uptime-step", "5"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(board.capture(), "");
    EXPECT_NE(read_file(board.file("events.log")).find("tsdma0 SET_CRCMODE mode=0\n"),
              std::string::npos);
}

TEST_F(TsfeedTest, FileFeedFailures) {
    // This is enough for two full blocks of 8192 or eighteen of 1000, so a third 1000-byte write
    // exists for the fault aimed at it.
    const std::string source = make_stream(100); // 18800 bytes
    struct Case {
        std::vector<std::string> args;
        // A simulator fault, written as target=ERRNO. The suffix @3 selects the third call;
        // without a suffix the first call already fails. An empty string injects nothing.
        std::string faults;
        // Failing to open the device gives 1, while a source or write error gives its errno:
        // ENOENT 2, EIO 5, ENOSPC 28. A short write gives the low byte of the requested size, 1000
        // & 0xFF = 232, unless that byte is zero, when it gives 1.
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"-f", source},
         "tsdma0.open=ENOENT",
         1,
         "Cannot open /dev/tsdma0 for read/write: No such file or directory\n"},
        // The source is not opened when the device fails.
        {{"-f", "/nonexistent.ts", "-d", "/dev/tsdma9"},
         "",
         1,
         "Cannot open /dev/tsdma9 for read/write: No such file or directory\n"},
        {{"-f", "/nonexistent.ts"},
         "",
         2,
         "Cannot open /nonexistent.ts for read: No such file or directory\n"},
        {{"-f", source},
         "tsdma0.write=EIO",
         5,
         "Cannot write 8192 bytes to tsdam: Input/output error\n"},
        {{"-f", source, "-M", "1000"},
         "tsdma0.write=ENOSPC@3",
         28,
         "Cannot write 1000 bytes to tsdam: No space left on device\n"},
        // 8192 would end as status 0; a short write must never look like success.
        {{"-f", source},
         "tsdma0.short_write",
         1,
         "Cannot write 8192 bytes to tsdam: only wrote 4096\n"},
        {{"-f", source, "-M", "1000"},
         "tsdma0.short_write",
         1000 & 0xFF,
         "Cannot write 1000 bytes to tsdam: only wrote 500\n"},
        {{"-f", source, "-M", "-1"}, "", 1, "Read size -1 is negative: give -M 0 or more\n"},
    };
    for (const Case &c : cases) {
        // A new board per case keeps captures and logs of one failure out of the next.
        TempDir dir;
        std::vector<std::string> argv = {TSFEED_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = run_on_board(dir.file("board"), c.faults, argv);
        EXPECT_EQ(result.exit_status, c.status) << c.faults;
        EXPECT_EQ(result.err, c.err) << c.faults;
    }
}

TEST_F(TsfeedTest, NegativeReadSizeOpensNothing) {
    // The source is valid, so the refusal can come only from -M, and the missing event log shows
    // that it precedes any device access.
    const RunResult result = tsfeed({"-f", make_stream(1), "-M", "-8"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_FALSE(file_exists(board.file("events.log")));
}

TEST_F(TsfeedTest, RejectedCrcModeIsReportedAndTheFeedGoesOn) {
    const std::string source = make_stream(100);
    // A numeric -c is handed to the driver as given, 255 becoming 0xff in the message. The refusal
    // is reported but is not fatal, so the status stays 0 and the whole file arrives.
    const RunResult result =
        tsfeed({"-f", source, "-c", "255"}, {"--faults", "tsdma0.crcmode=EINVAL"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "/dev/tsdma0: ioctl(TSDMA_SET_CRCMODE, 0xff) failed: Invalid argument\n");
    EXPECT_EQ(board.capture(), read_file(source));
}

TEST_F(TsfeedTest, MeterPrintsInPlaceEveryThreeSeconds) {
    // Ten writes of 1000 bytes, one virtual second apart: the rate over three
    // seconds (8.0 kbit/s) is printed after writes 3, 6 and 9.
    const std::string source = state.file("ten.bin");
    write_file(source, std::string(10000, 'a'));
    const RunResult result = tsfeed({"-f", source, "-M", "1000"}, {"--uptime-step", "1"});
    EXPECT_EQ(result.exit_status, 0);
    // 3000 bytes in 3 seconds are 8000 bit/s. The text is eight characters wide and is followed by
    // eight backspaces, which put the cursor back so that the next rate overwrites it.
    const std::string one = "     8.0" + std::string(8, '\b');
    EXPECT_EQ(result.out, one + one + one);
}

TEST_F(TsfeedTest, MeterWithoutUptimeCountsNothingAndFeedsOn) {
    const std::string source = state.file("two.bin");
    write_file(source, std::string(2000, 'a'));
    const RunResult result = tsfeed({"-f", source, "-M", "1000"}, {"--faults", "sysinfo=EFAULT"});
    EXPECT_EQ(result.exit_status, 0);
    const std::string line = "sysinfo failed: Bad address\n";
    // Two writes of 1000 bytes yield three messages, so the uptime is asked for once more than
    // there are writes. The feed itself must not depend on the meter.
    EXPECT_EQ(result.err, line + line + line);
    EXPECT_EQ(board.capture(), read_file(source));
}

TEST_F(TsfeedTest, PriorityOption) {
    const std::string source = make_stream(1);
    // The argument has the form priority:policy, with the policy optional. Success is reported on
    // standard output and failure on standard error.
    struct Case {
        std::string argument;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"0:0", "Setting prio to 0 for policy 0\n", ""},
        // Without a policy the current one (SCHED_OTHER) is kept, which takes
        // no priority but 0.
        {"5", "", "Failed to set prio to 5 policy 0: Invalid argument\n"},
        {"50:99", "", "Failed to set prio to 50 policy 99: Invalid argument\n"},
    };
    for (const Case &c : cases) {
        // The feed follows whatever the scheduler answered, so the status is 0 even for the
        // refused priorities.
        const RunResult result = tsfeed({"-p", c.argument, "-f", source});
        EXPECT_EQ(result.exit_status, 0) << c.argument;
        EXPECT_EQ(result.out, c.out) << c.argument;
        EXPECT_EQ(result.err, c.err) << c.argument;
    }
}

TEST_F(TsfeedTest, FpgaStartUpReportsEachFailure) {
    struct Case {
        std::vector<std::string> launcher_options;
        std::string syslog;
        std::string err;
        // True when the FPGA window ends up mapped. A failing SPI mode still allows the mapping,
        // but a failing SPI open does not.
        bool window_mapped;
    };
    // In the altered dspmmu text the key is preceded by a space and must not be found, so it
    // counts only at the start of a line. A window address of 0 is reported in the same way as a
    // missing key.
    const Case cases[] = {
        {{}, "", "", true},
        {{"--faults", "spi.open=ENOENT"},
         "err Cannot open \"/dev/spidev2.0\": No such file or directory\n",
         "",
         false},
        {{"--faults", "spi.mode=EINVAL"},
         "err Cannot set SPI mode 0 for /dev/spidev2.0: Invalid argument\n",
         "",
         true},
        {{"--faults", "dspmmu.open=ENOENT"},
         "err Cannot open \"/proc/driver/dspmmu\": No such file or directory\n",
         "",
         false},
        {{"--dspmmu-text", "OTHER=1\n GPMC_CS2_ADDR=0x1000\n"},
         "",
         "Could not find \"GPMC_CS2_ADDR=\" in file /proc/driver/dspmmu\n",
         false},
        {{"--window-address", "0"},
         "",
         "Could not find \"GPMC_CS2_ADDR=\" in file /proc/driver/dspmmu\n",
         false},
        {{"--faults", "mem.open=EACCES"},
         "crit Cannot open /dev/mem: Permission denied\n",
         "",
         false},
        {{"--window-address", "0x2000000", "--faults", "mem.mmap=ENOMEM"},
         "crit fpgalib_init: mmap64(len = 524288, addr = 0x2000000) failed: Cannot allocate "
         "memory\n",
         "",
         false},
    };
    const std::string source = state.file("empty.ts");
    // With an empty source the run consists of start-up and opening the device, so no write error
    // can mix with the messages under test.
    write_file(source, "");
    for (const Case &c : cases) {
        TempDir dir;
        const RunResult result =
            run(under_boardsim(dir.file("board"), c.launcher_options, {TSFEED_PATH, "-f", source}));
        // Element 1 is the value of the first launcher option; lists that are not empty hold at
        // least two entries, so the index is valid.
        const std::string label = c.launcher_options.empty() ? "" : c.launcher_options[1];
        EXPECT_EQ(result.exit_status, 0) << label;
        EXPECT_EQ(result.err, c.err) << label;
        EXPECT_EQ(read_file(dir.file("board/syslog.log")), c.syslog) << label;
        const std::string events = read_file(dir.file("board/events.log"));
        // An MMAP event alone does not prove success, so a logged mmap64 failure also counts as
        // not mapped. That decides the last case, whatever the event log holds.
        EXPECT_EQ(events.find("mem MMAP addr=") != std::string::npos &&
                      c.syslog.find("mmap64") == std::string::npos,
                  c.window_mapped)
            << label;
        // Whatever fails in the start-up, the mode runs.
        EXPECT_NE(events.find("tsdma0 SET_CRCMODE"), std::string::npos) << label;
    }
}

} // namespace
