// tsfeed's command line and start-up, and its file feed (with the test
// pattern and the meter), run for real under the board simulator.
#include "board.h"
#include "bytes.h"
#include "process.h"
#include "temp_dir.h"
#include "ts_generator.h"
#include "udp.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Launches the real tsfeed binary as a child process and judges it from outside, by exit status,
// standard output, standard error and the files the simulated board leaves behind. Those files are
// tsdma0.out for the bytes the device took, events.log for the requests made to it, and
// syslog.log. Error texts are compared whole, so an extra or missing line fails a test. The usage
// text expected after an option fault comes from the binary's own --help run; the literal text
// below is the fixed point that ties it to known wording.
const std::string USAGE_HEAD =
    std::string("Usage: ") + TSFEED_PATH +
    " [-d devname] [-s|-r portno] [-f sourcefile] [-j jittercomp] [-c on/off]\n"
    "\t-d devname : use destdev <devname> in stead of /dev/tsdma0\n"
    "\t-s portno : Read raw data from UDP socket <portno>\n"
    "\t-r portno : Read RTP data from UDP socket <portno>\n"
    "\t-f sourcefile : Read raw data from file <sourcefile>\n";

// The whole usage text, as --help prints it.
const std::string &usage() {
    // The child runs once, on the first call, and later calls reuse its text. A failing --help
    // yields a visible marker instead of an empty string, so the comparisons that depend on it
    // fail with a readable cause.
    static const std::string text = [] {
        const testing_support::RunResult result = testing_support::run({TSFEED_PATH, "--help"});
        return result.exit_status == 0 ? result.out : std::string("(--help failed)");
    }();
    return text;
}

// Arguments for tsfeed and options for the simulator travel separately: the first list ends up
// behind TSFEED_PATH, the second configures the board. Every call within one test uses the same
// board directory, so tests that compare captures over several runs build a directory per run
// instead.
class TsfeedOnBoard : public BoardTest {
  protected:
    RunResult tsfeed(const std::vector<std::string> &args,
                     const std::vector<std::string> &launcher_options = {}) {
        return run(board.argv(TSFEED_PATH, args, launcher_options));
    }
    // The path is fixed, so a second call in the same test replaces the earlier stream. A packet
    // is 188 bytes: 10 packets make 1880 bytes, 1000 make 188000.
    std::string make_stream(size_t packets) {
        TsGeneratorConfig config;
        config.packet_count = packets;
        const auto bytes = generate_ts(config);
        const std::string path = state.file("input.ts");
        write_file(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
};

// TEST_F takes the suite name from the fixture class, so these empty subclasses give the two
// groups separate names while they share the helpers.
class TsfeedCommandLine : public TsfeedOnBoard {};
class TsfeedFileFeed : public TsfeedOnBoard {};

TEST_F(TsfeedCommandLine, UsageWhenNoModeIsSelected) {
    // A port of 0, a negative port and -h 0 count as not given, and -c alone selects nothing.
    // Unlike --help, this usage goes to standard error with status 1.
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
TEST_F(TsfeedCommandLine, HelpShowsEveryOption) {
    const RunResult result = run({TSFEED_PATH, "-d", "/dev/other", "--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // Searching backwards from position 0 can match only at position 0, so this is a starts-with
    // test. The head names /dev/tsdma0, so it also proves that the -d given before --help does not
    // change the text.
    EXPECT_EQ(result.out.rfind(USAGE_HEAD, 0), 0u) << result.out;
    // The leading newline and tab and the trailing space pin the option to the start of its own
    // line; without them "-h" would be found inside "--help".
    for (const char *option : {"-h", "-F", "-m", "-M", "-o", "-p", "-c", "-j", "--group=ADDR",
                               "--source=ADDR", "--interface=NAME", "--stats=json", "--help"})
        EXPECT_NE(result.out.find(std::string("\n\t") + option + " "), std::string::npos) << option;
    EXPECT_NE(result.out.find("Ctrl-C twice"), std::string::npos);
    EXPECT_FALSE(file_exists(board.file("events.log")));
}

TEST_F(TsfeedCommandLine, UnknownLongOptionIsAnOptionFault) {
    const RunResult result = tsfeed({"--bogus"});
    EXPECT_EQ(result.exit_status, 1);
    // The first line is in getopt's wording and begins with argv[0]. getopt returns '?' for an
    // option it does not know, which is why the second line shows '?' and not the option's name.
    EXPECT_EQ(result.err, std::string(TSFEED_PATH) + ": unrecognized option '--bogus'\n" +
                              "Unknown option '?'\n" + usage());
    EXPECT_EQ(result.out, "");
}

TEST_F(TsfeedCommandLine, OptionFaultsNameTheOptionAndShowTheBuiltInDevice) {
    RunResult result = tsfeed({"-d", "/dev/other", "-x"});
    EXPECT_EQ(result.exit_status, 1);
    // usage() was captured without -d, so equality here shows that /dev/other, although already
    // parsed, does not appear as the default device.
    EXPECT_EQ(result.err, std::string(TSFEED_PATH) + ": invalid option -- 'x'\n" +
                              "Unknown option '?'\n" + usage());
    // A missing argument also comes back from getopt as '?', so the second line is the same as for
    // an unknown option and only the first line tells the two apart.
    result = tsfeed({"-s"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, std::string(TSFEED_PATH) + ": option requires an argument -- 's'\n" +
                              "Unknown option '?'\n" + usage());
    // No mode ran and FPGA access was not started.
    EXPECT_FALSE(file_exists(board.file("events.log")));
}

TEST_F(TsfeedFileFeed, TestPatternFileAndItsChecksum) {
    const std::string path = state.file("pattern.bin");
    write_file(path, std::string(2000, 'x')); // an existing file is truncated
    const std::string source = make_stream(10);
    // Both -f and -h would select a mode of their own, and the source is a valid stream, so the
    // absent board files below prove that -o takes precedence over them.
    const RunResult result = tsfeed({"-o", path, "-f", source, "-h", "1"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "CRC16 for file " + path + " is 0x4ff1\n");
    const std::string pattern = read_file(path);
    // This must be an ASSERT because the loop indexes up to byte 511. The size also proves the
    // truncation, as the file held 2000 bytes before.
    ASSERT_EQ(pattern.size(), 512u);
    // The pattern is 256 byte pairs, the first falling and the second rising: 255 0, 254 1, and so
    // on to 0 255. The casts matter where char is signed, since 255 would otherwise compare as -1.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(static_cast<uint8_t>(pattern[2 * i]), 255 - i);
        EXPECT_EQ(static_cast<uint8_t>(pattern[2 * i + 1]), i);
    }
    // Neither FPGA access nor the device was touched.
    EXPECT_FALSE(file_exists(board.file("events.log")));
    EXPECT_FALSE(file_exists(board.file("tsdma0.out")));
}

TEST_F(TsfeedFileFeed, TestPatternThatCannotBeCreated) {
    const std::string path = state.file("missing-dir/pattern.bin");
    const RunResult result = tsfeed({"-o", path});
    EXPECT_EQ(result.exit_status, 1);
    // No checksum line follows here, in contrast to a file that opens but cannot be filled.
    EXPECT_EQ(result.err, "Cannot create file " + path + ": No such file or directory\n");
}

TEST_F(TsfeedFileFeed, TestPatternThatCannotBeWrittenIsAFailure) {
    // The file opens, but no byte fits: the checksum is still shown, and the
    // status says the file does not hold the pattern.
    const RunResult result = tsfeed({"-o", "/dev/full"});
    EXPECT_EQ(result.exit_status, 1);
    // The checksum equals that of a successful run, so it does not depend on what reached the
    // file.
    EXPECT_EQ(result.err, "Failed to write 512 bytes to file /dev/full: No space left on device\n"
                          "CRC16 for file /dev/full is 0x4ff1\n");
}

TEST_F(TsfeedFileFeed, FileFeedCapturesTheFileExactly) {
    const std::string source = make_stream(1000);
    // The stream is 188000 bytes. 8192 gives 22 full blocks and a last one of 7776 bytes, 1000
    // divides it evenly into 188 blocks, 188000 takes it in one, and 1 is the smallest size that
    // moves data.
    for (const std::string read_size : {"8192", "1000", "188000", "1"}) {
        const std::string dir = "board-" + read_size;
        std::vector<std::string> argv = {TSFEED_PATH, "-f", source, "-M", read_size};
        const RunResult result = run(under_boardsim(state.file(dir), {}, argv));
        EXPECT_EQ(result.exit_status, 0) << read_size;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(state.file(dir + "/tsdma0.out")), read_file(source)) << read_size;
        const std::string events = read_file(state.file(dir + "/events.log"));
        EXPECT_NE(events.find("tsdma0 SET_CRCMODE mode=1\n"), std::string::npos);
    }
}

TEST_F(TsfeedFileFeed, EmptyFileOpensTheDeviceAndWritesNothing) {
    const std::string source = state.file("empty.ts");
    write_file(source, "");
    // Other runs expect mode=1 without -c, so mode=0 below shows that the option reached the
    // driver. Uptime jumps 5 seconds per query, yet the meter must print nothing because no write
    // takes place.
    const RunResult result = tsfeed({"-f", source, "-c", "on"}, {"--uptime-step", "5"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(board.capture(), "");
    EXPECT_NE(read_file(board.file("events.log")).find("tsdma0 SET_CRCMODE mode=0\n"),
              std::string::npos);
}

TEST_F(TsfeedFileFeed, FileFeedFailures) {
    const std::string source = make_stream(100); // 18800 bytes
    // A fault names a device and call with the error to return. A suffix such as @3 fails the
    // third call alone; without it the call fails every time.
    struct Case {
        std::vector<std::string> args;
        std::string faults;
        int status;
        std::string err;
    };
    // The status tells the stages apart: 1 for the device, 2 for the source, and the errno for a
    // failed write, such as 5 for EIO or 28 for ENOSPC. A short write ends with the requested
    // size, of which an exit status keeps the low 8 bits: 1000 becomes 232, while 8192 would
    // become 0 and is therefore reported as 1.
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
        // A fresh directory per case keeps one case's board files from being mistaken for
        // another's.
        TempDir dir;
        std::vector<std::string> argv = {TSFEED_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = run_on_board(dir.file("board"), c.faults, argv);
        EXPECT_EQ(result.exit_status, c.status) << c.faults;
        EXPECT_EQ(result.err, c.err) << c.faults;
    }
}

TEST_F(TsfeedCommandLine, NegativeReadSizeOpensNothing) {
    const RunResult result = tsfeed({"-f", make_stream(1), "-M", "-8"});
    EXPECT_EQ(result.exit_status, 1);
    // Not even the FPGA start-up has run, so the size is checked before any hardware is touched. A
    // size of 0, by contrast, is accepted and does open the device.
    EXPECT_FALSE(file_exists(board.file("events.log")));
}

TEST_F(TsfeedFileFeed, RejectedCrcModeIsReportedAndTheFeedGoesOn) {
    const std::string source = make_stream(100);
    // 255 is passed on to the driver as 0xff, and it is the driver's refusal that gets reported.
    // That refusal is not fatal: the status stays 0 and the whole file is still written.
    const RunResult result =
        tsfeed({"-f", source, "-c", "255"}, {"--faults", "tsdma0.crcmode=EINVAL"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "/dev/tsdma0: ioctl(TSDMA_SET_CRCMODE, 0xff) failed: Invalid argument\n");
    EXPECT_EQ(board.capture(), read_file(source));
}

TEST_F(TsfeedFileFeed, MeterPrintsInPlaceEveryThreeSeconds) {
    // Ten writes of 1000 bytes, one virtual second apart: the rate over three
    // seconds (8.0 kbit/s) is printed after writes 3, 6 and 9.
    const std::string source = state.file("ten.bin");
    write_file(source, std::string(10000, 'a'));
    const RunResult result = tsfeed({"-f", source, "-M", "1000"}, {"--uptime-step", "1"});
    EXPECT_EQ(result.exit_status, 0);
    // The rate is 3000 bytes * 8 / 3 s = 8000 bit/s. It is padded to 8 characters and followed by
    // 8 backspaces, so the next value overwrites it on a terminal. Width and backspace count must
    // stay equal. The tenth write comes only one second after the third printout and adds nothing.
    const std::string one = "     8.0" + std::string(8, '\b');
    EXPECT_EQ(result.out, one + one + one);
}

TEST_F(TsfeedFileFeed, MeterWithoutUptimeCountsNothingAndFeedsOn) {
    const std::string source = state.file("two.bin");
    write_file(source, std::string(2000, 'a'));
    const RunResult result = tsfeed({"-f", source, "-M", "1000"}, {"--faults", "sysinfo=EFAULT"});
    EXPECT_EQ(result.exit_status, 0);
    const std::string line = "sysinfo failed: Bad address\n";
    // Uptime is asked for once at the start and once per write, so two writes give three failures.
    EXPECT_EQ(result.err, line + line + line);
    EXPECT_EQ(board.capture(), read_file(source));
}

TEST_F(TsfeedCommandLine, PriorityOption) {
    const std::string source = make_stream(1);
    // The argument is priority, then optionally a colon and the policy. Success is told on
    // standard output and failure on standard error, and neither outcome stops the file feed, so
    // the status is 0 throughout.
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
        const RunResult result = tsfeed({"-p", c.argument, "-f", source});
        EXPECT_EQ(result.exit_status, 0) << c.argument;
        EXPECT_EQ(result.out, c.out) << c.argument;
        EXPECT_EQ(result.err, c.err) << c.argument;
    }
}

TEST_F(TsfeedCommandLine, FpgaStartUpReportsEachFailure) {
    struct Case {
        std::vector<std::string> launcher_options;
        std::string syslog;
        std::string err;
        // Whether the start-up got as far as mapping the FPGA window. A rejected SPI mode is only
        // logged and the mapping still follows; the other failures in the table leave the window
        // unmapped.
        bool window_mapped;
    };
    // The --dspmmu-text case does contain the key, but behind a space, so it counts only at the
    // start of a line. An address of 0 is reported just like a missing key. Both messages go to
    // standard error, while failing system calls go to the syslog.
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
    // With an empty source the feed has nothing to write, so what the runs report comes from the
    // start-up.
    const std::string source = state.file("empty.ts");
    write_file(source, "");
    for (const Case &c : cases) {
        TempDir dir;
        const RunResult result =
            run(under_boardsim(dir.file("board"), c.launcher_options, {TSFEED_PATH, "-f", source}));
        // Picks the value behind the first option, such as spi.open=ENOENT, to name the case. A
        // non-empty option list therefore needs at least two entries.
        const std::string label = c.launcher_options.empty() ? "" : c.launcher_options[1];
        EXPECT_EQ(result.exit_status, 0) << label;
        EXPECT_EQ(result.err, c.err) << label;
        EXPECT_EQ(read_file(dir.file("board/syslog.log")), c.syslog) << label;
        const std::string events = read_file(dir.file("board/events.log"));
        // An mmap attempt in the event log does not prove success. In the mem.mmap case the
        // expected syslog text contains mmap64, which makes this side false whether or not the
        // attempt was logged.
        EXPECT_EQ(events.find("mem MMAP addr=") != std::string::npos &&
                      c.syslog.find("mmap64") == std::string::npos,
                  c.window_mapped)
            << label;
        // Whatever fails in the start-up, the mode runs.
        EXPECT_NE(events.find("tsdma0 SET_CRCMODE"), std::string::npos) << label;
    }
}

// With -f the file feed runs whatever else selects a mode: no socket is
// made and no socket request reaches the driver.
TEST_F(TsfeedFileFeed, FileFeedWinsOverTheNetworkModes) {
    const uint16_t port = free_udp_port();
    ASSERT_NE(port, 0);
    const std::vector<std::vector<std::string>> others = {
        {"-h", "1"},
        {"-h", "1", "-F", "2", "-r", std::to_string(port)},
        {"-s", std::to_string(port)},
        {"-r", std::to_string(port)}};
    for (const auto &other : others) {
        TempDir dir;
        const std::string source = dir.file("source.bin");
        write_file(source, text_of(counting(5000, 'a')));
        std::vector<std::string> argv = {TSFEED_PATH, "-f", source};
        argv.insert(argv.end(), other.begin(), other.end());
        // A network mode chosen by mistake would sit waiting for datagrams, so the run gets a time
        // limit.
        const RunResult result = run(under_boardsim(dir.file("board"), {}, argv), {}, 20s);
        SCOPED_TRACE(other[0] + " " + other[1]);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(dir.file("board/tsdma0.out")), read_file(source));
        const std::string events = read_file(dir.file("board/events.log"));
        EXPECT_NE(events.find("tsdma0 SET_CRCMODE mode=1\n"), std::string::npos) << events;
        EXPECT_EQ(events.find("SET_SOCKET"), std::string::npos) << events;
        EXPECT_EQ(events.find("STATS"), std::string::npos) << events;
    }
}

TEST_F(TsfeedFileFeed, ReadSizeZeroWritesNothingAndSucceeds) {
    const std::string source = state.file("source.bin");
    write_file(source, text_of(counting(1000, 'a')));
    // A read of 0 bytes returns 0, just as at end of file, and the outcome matches that of an
    // empty source: device opened, nothing written, status 0.
    const RunResult result = run(board.argv(TSFEED_PATH, {"-f", source, "-M", "0"}), {}, 20s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(board.capture(), "");
    // The device was opened, after a read-write start of FPGA access.
    const std::string events = read_file(board.file("events.log"));
    // Matching at position 0 makes this the first event of all, so the order is checked as well as
    // the access mode.
    EXPECT_EQ(events.rfind("spi OPEN access=rw\n", 0), 0u) << events;
    EXPECT_NE(events.find("tsdma0 SET_CRCMODE mode=1\n"), std::string::npos) << events;
}

TEST_F(TsfeedFileFeed, FileFeedStopsAtTheFailingWrite) {
    const std::string source = state.file("source.bin");
    // One letter per block shows which writes arrived. Only the third call is set to fail, so a
    // fourth would have succeeded; the missing 'd' proves that the feed stopped instead of
    // skipping a block.
    write_file(source, std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c') +
                           std::string(1000, 'd'));
    const RunResult result = run(under_boardsim(board.dir(), {"--faults", "tsdma0.write=EIO@3"},
                                                {TSFEED_PATH, "-f", source, "-M", "1000"}));
    EXPECT_EQ(result.exit_status, EIO);
    EXPECT_EQ(result.err, "Cannot write 1000 bytes to tsdam: Input/output error\n");
    EXPECT_EQ(board.capture(), std::string(1000, 'a') + std::string(1000, 'b'));
}

TEST_F(TsfeedFileFeed, UptimeFailingForOneWriteLeavesOnlyThatWriteUncounted) {
    // Uptime advances a second per query; the third query (the second write)
    // fails, so the first printout comes one write later and counts 3000 bytes
    // over the 3 seconds from its start.
    const std::string source = state.file("source.bin");
    write_file(source, std::string(5000, 'a'));
    const RunResult result =
        run(under_boardsim(board.dir(), {"--uptime-step", "1", "--faults", "sysinfo=EFAULT@3"},
                           {TSFEED_PATH, "-f", source, "-M", "1000"}));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "sysinfo failed: Bad address\n");
    // Taking the start as second 0, write 1 is at 1, write 2 has no time, write 3 is at 2 and
    // write 4 at 3. The printout after write 4 covers writes 1, 3 and 4: 3000 * 8 / 3 = 8.0
    // kbit/s. Write 5 is one second later, too soon for another.
    EXPECT_EQ(result.out, "     8.0" + std::string(8, '\b'));
    // Only the meter misses the second write; its bytes still reach the device.
    EXPECT_EQ(board.capture(), std::string(5000, 'a'));
}

} // namespace
