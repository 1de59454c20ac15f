// The command line of both programs: the parser into the settings, the usage
// of each variant, and the refusals run_bridge makes before anything opens.
#include "bridge.h"
#include "command_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A command line: the program name, then the words, as argv points at them.
struct CommandLine {
    // Owns the characters that argv points at, so it must neither grow nor be reordered once argv
    // is filled.
    std::vector<std::string> words;
    // Holds plain pointers into words. A copied CommandLine would still point into the words of
    // the one it was copied from.
    std::vector<char *> argv;

    // Builds argv in the form main receives it: the program name first, the arguments after it and
    // a null pointer at the end.
    CommandLine(const char *program, std::vector<std::string> arguments)
        : words(std::move(arguments)) {
        // The name goes in before any pointer is taken: the insertion moves the strings, and
        // pointers taken earlier would be left dangling.
        words.insert(words.begin(), program);
        for (auto &word : words)
            argv.push_back(word.data());
        // A C argument vector ends in a null pointer. argc() counts words and so leaves this entry
        // out.
        argv.push_back(nullptr);
        // Stops getopt from printing its own complaints, as several tests pass bad options on
        // purpose.
        opterr = 0;
    }
    // Counts the program name, as main's argc does: no arguments give 1.
    int argc() const { return static_cast<int>(words.size()); }
};

// What one parse leaves behind: the parser's return value, the settings it filled in and the
// storage behind their strings. The result is 0 for an accepted command line and '?' for a refused
// one.
struct Parsed {
    int result;
    BridgeSettings options;
    // Option values point into the words, as they point into argv.
    std::unique_ptr<CommandLine> line;
};

// Parses the arguments as the program "tsfeed", by default with the feed variant. Only the parser
// runs here, so values that run_bridge would refuse can still be examined in the options.
Parsed parse(std::vector<std::string> arguments, const BridgeVariant &variant = FEED_VARIANT) {
    auto line = std::make_unique<CommandLine>("tsfeed", std::move(arguments));
    // The settings start from the variant, which supplies defaults such as the device path.
    Parsed parsed{0, BridgeSettings(variant), nullptr};
    parsed.result = parse_command_line(line->argc(), line->argv.data(), parsed.options);
    // Only ownership changes hands: the CommandLine stays where it is on the heap, so the option
    // pointers set by the parser remain valid in the returned value.
    parsed.line = std::move(line);
    return parsed;
}

} // namespace

// An empty command line must parse and leave the feed variant's defaults. A port of -1 means that
// neither -s nor -r was given, which keeps it apart from the 0 that an unreadable number such as
// "-s abc" yields.
TEST(CommandLineOptions, Defaults) {
    const Parsed parsed = parse({});
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.options.read_size, 8192);
    EXPECT_EQ(parsed.options.port, -1);
    EXPECT_EQ(parsed.options.option_m, 16);
    EXPECT_EQ(parsed.options.offload_source, 0);
    EXPECT_EQ(parsed.options.rtp, 0);
    EXPECT_STREQ(parsed.options.device_path, "/dev/tsdma0");
    EXPECT_EQ(parsed.options.crc_mode, 1);
}

// Numbers are read leniently: leading digits count and the rest is dropped, so "12abc" is 12 and
// "abc" is 0, both without an error. For -c the words have values too: "on" gives 0, unlike the
// default of 1.
TEST(CommandLineOptions, NumbersAndFlags) {
    struct Case {
        std::vector<std::string> words;
        int32_t port;
        int rtp;
        int32_t crc_mode;
    };
    // Each row lists the words, then the expected port, RTP flag and CRC mode; -1, 0 and 1 are the
    // values of options that were not given.
    const Case cases[] = {
        {{"-r", "5000", "-s", "6000"}, 6000, 1, 1}, // -s keeps the RTP flag of -r
        {{"-s", "70000"}, 70000, 0, 1},             // wraps only when handed on
        {{"-s", "12abc"}, 12, 0, 1},
        {{"-s", "abc"}, 0, 0, 1},
        {{"-c", "on"}, -1, 0, 0},
        {{"-c", "off", "-c", "3"}, -1, 0, 3}, // the later occurrence wins
    };
    for (const Case &c : cases) {
        const Parsed parsed = parse(c.words);
        EXPECT_EQ(parsed.result, 0);
        EXPECT_EQ(parsed.options.port, c.port) << c.words[0] << " " << c.words[1];
        EXPECT_EQ(parsed.options.rtp, c.rtp) << c.words[0];
        EXPECT_EQ(parsed.options.crc_mode, c.crc_mode) << c.words[0];
    }
}

// An unknown option and an option without its argument both end in '?'. The long line then gives
// each short option a value and checks where it lands.
TEST(CommandLineOptions, EveryOptionTakesAnArgument) {
    EXPECT_EQ(parse({"-x"}).result, '?');
    EXPECT_EQ(parse({"-s"}).result, '?');
    // The word after an option is its argument even when it starts with a dash, so "-M -5" stores
    // -5. The range is not the parser's concern: feed_file refuses a negative read size later.
    const Parsed parsed = parse({"-M", "-5", "-F", "2", "-h", "1", "-m", "9", "-j", "x", "-d",
                                 "/dev/other", "-o", "pattern", "-f", "source"});
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.options.read_size, -5);
    EXPECT_EQ(parsed.options.fec_count, 2);
    EXPECT_EQ(parsed.options.offload_source, 1);
    EXPECT_EQ(parsed.options.option_m, 9);
    EXPECT_STREQ(parsed.options.device_path, "/dev/other");
    EXPECT_STREQ(parsed.options.pattern_path, "pattern");
    EXPECT_STREQ(parsed.options.source_path, "source");
}

// The board's long is 32 bits: numbers saturate rather than wrap when narrowed.
TEST(CommandLineOptions, NumbersSaturateAt32Bits) {
    // The values are chosen so that wrapping would show. Cut to 32 bits, 4294967296 would become
    // 0, 4294967297 would become 1, and 4294972760 would become 5464, a believable port.
    // Saturation gives INT32_MAX for these and INT32_MIN for the negative ones.
    const Parsed parsed = parse({"-M", "4294967296", "-F", "-4294967297", "-h", "4294967297", "-m",
                                 "99999999999", "-c", "-4294967295", "-s", "4294972760"});
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.options.read_size, INT32_MAX);
    EXPECT_EQ(parsed.options.fec_count, INT32_MIN);
    EXPECT_EQ(parsed.options.offload_source, INT32_MAX);
    EXPECT_EQ(parsed.options.option_m, INT32_MAX);
    EXPECT_EQ(parsed.options.crc_mode, INT32_MIN);
    EXPECT_EQ(parsed.options.port, INT32_MAX);
}

// A process exit status keeps only the low eight bits, so 8192 and 256 would reach the shell as 0,
// which means success. Those become 1. 1316 may stay, as its low byte is 36.
TEST(ExitStatus, ByteCountsNeverEndAsSuccess) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {5, 5}, {1316, 1316}, {8192, 1}, {256, 1}};
    for (const auto &[result, status] : cases)
        EXPECT_EQ(exit_status_of(result), status) << result;
}

// The value may follow an equals sign or stand as the next word, and the last occurrence wins. An
// unknown format or a missing value is refused and leaves the format at text.
TEST(CommandLineOptions, StatsFormat) {
    const struct {
        std::vector<std::string> words;
        int result;
        bool json;
    } cases[] = {
        {{"--stats=json", "-h", "1"}, 0, true},
        {{"--stats", "json"}, 0, true},
        {{"--stats=json", "--stats=text"}, 0, false},
        {{"--stats=xml"}, '?', false},
        {{"--stats"}, '?', false},
    };
    // Standard error is captured and dropped, since opterr silences only getopt and not what the
    // parser itself may print about a bad value.
    for (const auto &c : cases) {
        ::testing::internal::CaptureStderr();
        const Parsed parsed = parse(c.words);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(parsed.result, c.result) << c.words[0];
        EXPECT_EQ(parsed.options.stats == StatsFormat::json, c.json) << c.words[0];
    }
}

namespace {
// Calls seen by record_priority, in order: the argument of -p and whether JSON statistics were
// already chosen at that moment. It lives outside the test because the callback has no parameter
// to carry a context.
std::vector<std::pair<std::string, bool>> priority_calls;
// Takes the place of the function that applies -p, so that the test changes no process priority.
void record_priority(const char *argument, pid_t, StatsFormat stats) {
    priority_calls.emplace_back(argument, stats == StatsFormat::json);
}
} // namespace

// -p is applied after the whole command line is read, in order, so that its
// report can leave standard output to --stats=json wherever that stands.
TEST(CommandLineOptions, PriorityAppliesAfterTheOptionsInOrder) {
    // Both -p options stand before --stats=json. Had they been applied as they were met, the
    // recorded flags would be false; true in both shows that they waited for the end of the line.
    std::string words[] = {"tsfeed", "-p", "5", "-p", "7:1", "--stats=json", "-h", "1"};
    char *argv[] = {words[0].data(), words[1].data(), words[2].data(),
                    words[3].data(), words[4].data(), words[5].data(),
                    words[6].data(), words[7].data(), nullptr};
    BridgeSettings options(FEED_VARIANT);
    // The list outlives a single test run, so calls left from an earlier repetition must go first.
    priority_calls.clear();
    EXPECT_EQ(parse_command_line(8, argv, options, record_priority), 0);
    const std::vector<std::pair<std::string, bool>> expected = {{"5", true}, {"7:1", true}};
    EXPECT_EQ(priority_calls, expected);
}

// The same letter can differ between the variants: -m is the destination address for the monitor
// but a plain number for the feed. An option that belongs to the other variant is refused as
// unknown.
TEST(CommandLineOptions, EachVariantTakesItsOwnOptions) {
    const Parsed monitor =
        parse({"-m", "192.0.2.7", "--ttl=4", "--interface", "lo"}, MONITOR_VARIANT);
    EXPECT_EQ(monitor.result, 0);
    EXPECT_EQ(monitor.options.destination, htonl(0xC0000207));
    EXPECT_EQ(monitor.options.option_m, 16);
    EXPECT_STREQ(monitor.options.multicast_options.ttl, "4");
    EXPECT_STREQ(monitor.options.multicast_options.interface_name, "lo");
    EXPECT_STREQ(monitor.options.device_path, "/dev/tsdma2");
    EXPECT_EQ(parse({"--group=239.0.0.1"}, MONITOR_VARIANT).result, '?');
    EXPECT_EQ(parse({"--ttl=4"}, FEED_VARIANT).result, '?');
    const Parsed feed = parse({"-m", "192.0.2.7"}, FEED_VARIANT);
    EXPECT_EQ(feed.options.option_m, 192);
    EXPECT_EQ(feed.options.destination, 0u);
}

namespace {
// The return value of one run_bridge call with the text it wrote to each stream.
struct Ran {
    int result;
    std::string out, err;
};
// Calls run_bridge as main would, under the name "prog", and collects both streams. The command
// lines used here ask for help or are refused, so the call returns at once.
Ran run(std::vector<std::string> words, const BridgeVariant &variant) {
    CommandLine line("prog", std::move(words));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Ran ran{};
    ran.result = run_bridge(line.argc(), line.argv.data(), variant);
    // Both captures must end before the next run, as gtest allows one capture per stream at a
    // time.
    ran.out = ::testing::internal::GetCapturedStdout();
    ran.err = ::testing::internal::GetCapturedStderr();
    return ran;
}
bool has(const std::string &text, const char *part) {
    return text.find(part) != std::string::npos;
}
} // namespace

// Help is a success and goes to standard output, leaving standard error empty. The shared lines
// are checked in both texts; the others must appear with the right device, and options of one
// variant must not show up in the other's text.
TEST(RunBridge, UsageOfEachVariant) {
    const Ran feed = run({"--help"}, FEED_VARIANT);
    const Ran monitor = run({"--help"}, MONITOR_VARIANT);
    EXPECT_EQ(feed.result, 0);
    EXPECT_EQ(monitor.result, 0);
    EXPECT_EQ(feed.err + monitor.err, "");
    const char *both[] = {"Usage: prog [-d devname] [-s|-r portno]",
                          "\t-f sourcefile : ", "\t-j jittercomp : Accepted and ignored\n",
                          "\t--help : Show this text"};
    for (const char *part : both)
        EXPECT_TRUE(has(feed.out, part) && has(monitor.out, part)) << part;
    EXPECT_TRUE(has(feed.out, "in stead of /dev/tsdma0\n"));
    EXPECT_TRUE(has(monitor.out, "in stead of /dev/tsdma2\n"));
    EXPECT_TRUE(has(feed.out, "\t-s portno : Read raw data from UDP socket <portno>\n"));
    EXPECT_TRUE(has(monitor.out, "\t-h monsrc : Read from monitor source <monsrc>\n"));
    EXPECT_TRUE(has(feed.out, "\t--group=ADDR : "));
    EXPECT_FALSE(has(monitor.out, "--group"));
    EXPECT_TRUE(has(monitor.out, "\t--ttl=N : "));
    EXPECT_TRUE(has(feed.out, "Ctrl-C twice stops at once.\n"));
    EXPECT_FALSE(has(monitor.out, "Ctrl-C"));
}

// The monitor cannot take a source file, and it needs a destination from -m before a port makes
// sense. The second mistake is followed by the usage text on standard error.
TEST(RunBridge, MonitorRefusesWhatItCannotDo) {
    const Ran feeding = run({"-f", "source.ts"}, MONITOR_VARIANT);
    EXPECT_EQ(feeding.result, 1);
    EXPECT_EQ(feeding.err,
              "Cannot feed source.ts: the monitor device /dev/tsdma2 only sends (use tsfeed -f)\n");
    const Ran no_address = run({"-r", "5004"}, MONITOR_VARIANT);
    EXPECT_EQ(no_address.result, 1);
    // rfind with position 0 matches only at the very start, so this checks a prefix and leaves the
    // rest of the usage text open.
    EXPECT_EQ(no_address.err.rfind("-s/-r 5004: give the destination address with -m\nUsage: ", 0),
              0u)
        << no_address.err;
}

// Each row holds one mistake in the options of the second path and the full message it must
// produce. Numbers lie outside their ranges, such as 1001 for a skew of 0 to 1000, and the two
// paths may not share both port and group.
TEST(RunBridge, SecondPathMistakesAreRefusedBeforeAnythingOpens) {
    const std::pair<std::vector<std::string>, const char *> cases[] = {
        {{"-r", "5004", "--path-skew=100"},
         "--second-group, --second-source, --second-interface, --second-from and --path-skew "
         "need --second-port\n"},
        {{"-s", "5004", "--second-port=5006"},
         "--second-port 5006: two paths are merged in the RTP receive mode only (-r, without "
         "-h)\n"},
        {{"-h", "1", "-r", "5004", "--second-port=5006"},
         "--second-port 5006: two paths are merged in the RTP receive mode only (-r, without "
         "-h)\n"},
        {{"-r", "5004", "--second-port=70000"},
         "--second-port 70000: give a UDP port from 1 to 65535\n"},
        {{"-r", "5004", "--second-port=5004"},
         "--second-port 5004: the first path receives on that port (give each path a port, or a "
         "group, of its own)\n"},
        {{"-r", "5004", "--group=239.1.1.1", "--second-port=5004", "--second-group=239.1.1.1"},
         "--second-port 5004: the first path receives on that port (give each path a port, or a "
         "group, of its own)\n"},
        {{"-r", "5004", "--second-port=5006", "--path-skew=1001"},
         "--path-skew 1001: give milliseconds from 0 to 1000\n"},
        {{"-r", "5004", "--second-port=5006", "--second-from=10.0.0.1:0"},
         "--second-from 10.0.0.1:0: give an IPv4 address, optionally with :PORT\n"},
        // As --from: datagrams never come from a group.
        {{"-r", "5004", "--second-port=5006", "--second-from=239.1.1.1"},
         "--second-from 239.1.1.1: give an IPv4 address, optionally with :PORT\n"},
        // --bind applies to both sockets; one bound to a group has no room for it.
        {{"-r", "5004", "--bind=127.0.0.1", "--second-port=5006", "--second-group=239.1.1.2"},
         "--bind 127.0.0.1: the second path's socket binds to the group given with "
         "--second-group\n"},
        {{"-r", "5004", "--second-port=5006", "--second-source=10.0.0.1"},
         "--source 10.0.0.1: give the group with --group\n(the options of the second path: "
         "--second-group, --second-source, --second-interface)\n"},
    };
    // The whole of standard error is compared, so an extra message, for instance from a device
    // that failed to open, would also fail the row.
    for (const auto &[words, message] : cases) {
        const Ran ran = run(words, FEED_VARIANT);
        EXPECT_EQ(ran.result, 1) << words.back();
        EXPECT_EQ(ran.err, message);
    }
    // The monitor does not know these options at all, so its parser already refuses them, and its
    // usage does not mention them.
    EXPECT_EQ(parse({"--second-port=5006"}, MONITOR_VARIANT).result, '?');
    const Ran usage = run({"--help"}, FEED_VARIANT);
    EXPECT_TRUE(
        has(usage.out, "\t--second-port=PORT : with -r, also receive the stream on <PORT>"));
    EXPECT_TRUE(has(usage.out, "\t--path-skew=MS : "));
    EXPECT_FALSE(has(run({"--help"}, MONITOR_VARIANT).out, "--second"));
}

// The rows sit just outside the limits (4095 and 268435457, 64 and -1) or are not plain numbers.
// 18446744073709617152 is 2 to the 64th plus 65536: arithmetic that wrapped would take it for a
// valid 65536.
TEST(RunBridge, ReceiveBufferAndDscpAreCheckedBeforeAnythingOpens) {
    const struct {
        std::vector<std::string> words;
        const BridgeVariant &variant;
        const char *message;
    } cases[] = {
        {{"-s", "5004", "--rcvbuf=0"},
         FEED_VARIANT,
         "--rcvbuf 0: give a size in bytes from 4096 to 268435456\n"},
        {{"-s", "5004", "--rcvbuf=4095"},
         FEED_VARIANT,
         "--rcvbuf 4095: give a size in bytes from 4096 to 268435456\n"},
        {{"-s", "5004", "--rcvbuf=268435457"},
         FEED_VARIANT,
         "--rcvbuf 268435457: give a size in bytes from 4096 to 268435456\n"},
        {{"-s", "5004", "--rcvbuf=8M"},
         FEED_VARIANT,
         "--rcvbuf 8M: give a size in bytes from 4096 to 268435456\n"},
        {{"-s", "5004", "--rcvbuf=-65536"},
         FEED_VARIANT,
         "--rcvbuf -65536: give a size in bytes from 4096 to 268435456\n"},
        {{"-s", "5004", "--rcvbuf=18446744073709617152"},
         FEED_VARIANT,
         "--rcvbuf 18446744073709617152: give a size in bytes from 4096 to 268435456\n"},
        {{"-s", "5004", "--rcvbuf="},
         FEED_VARIANT,
         "--rcvbuf : give a size in bytes from 4096 to 268435456\n"},
        {{"-m", "192.0.2.7", "-s", "5004", "--dscp=64"},
         MONITOR_VARIANT,
         "--dscp 64: give a DSCP from 0 to 63\n"},
        {{"-m", "192.0.2.7", "-s", "5004", "--dscp=-1"},
         MONITOR_VARIANT,
         "--dscp -1: give a DSCP from 0 to 63\n"},
        {{"-m", "192.0.2.7", "-s", "5004", "--dscp=CS8"},
         MONITOR_VARIANT,
         "--dscp CS8: give a DSCP from 0 to 63\n"},
        // The monitor's sockets only send: a receive buffer would act on nothing.
        {{"-m", "192.0.2.7", "-s", "5004", "--rcvbuf=1048576"},
         MONITOR_VARIANT,
         "--rcvbuf 1048576: the monitor's sockets only send, they receive nothing\n"},
    };
    for (const auto &c : cases) {
        const Ran ran = run(c.words, c.variant);
        EXPECT_EQ(ran.result, 1) << c.words.back();
        EXPECT_EQ(ran.err, c.message);
    }
    // tsfeed sends nothing to mark.
    EXPECT_EQ(parse({"--dscp=46"}, FEED_VARIANT).result, '?');

    // The parser only keeps the text of these options; resolve_socket_options checks it and writes
    // the numbers into the path's tuning. 4096 is the smallest size accepted.
    Parsed feed = parse({"--rcvbuf", "4096"}, FEED_VARIANT);
    ASSERT_TRUE(
        resolve_socket_options(feed.options.socket_options, feed.options.paths[0].tuning, stderr));
    EXPECT_EQ(feed.options.paths[0].tuning.receive_buffer, 4096);
    // An absent DSCP is -1 because 0 is itself a valid value.
    EXPECT_EQ(feed.options.paths[0].tuning.dscp, -1);
    // The later --dscp replaces the earlier one before anything is resolved, so 46 remains.
    Parsed monitor = parse({"--dscp=0", "--dscp", "46"}, MONITOR_VARIANT);
    ASSERT_TRUE(resolve_socket_options(monitor.options.socket_options,
                                       monitor.options.paths[0].tuning, stderr));
    EXPECT_EQ(monitor.options.paths[0].tuning.dscp, 46);
    EXPECT_EQ(monitor.options.paths[0].tuning.receive_buffer, 0); // the fixed 512 KiB
    // A name is accepted as well as a number, here in lower case: ef is DSCP 46.
    Parsed named = parse({"--dscp=ef"}, MONITOR_VARIANT);
    ASSERT_TRUE(resolve_socket_options(named.options.socket_options, named.options.paths[0].tuning,
                                       stderr));
    EXPECT_EQ(named.options.paths[0].tuning.dscp, 46);
    // The upper limit itself is still allowed.
    Parsed largest = parse({"--rcvbuf=268435456"}, FEED_VARIANT);
    ASSERT_TRUE(resolve_socket_options(largest.options.socket_options,
                                       largest.options.paths[0].tuning, stderr));
    EXPECT_EQ(largest.options.paths[0].tuning.receive_buffer, 268435456);

    EXPECT_TRUE(has(run({"--help"}, FEED_VARIANT).out, "\t--rcvbuf=BYTES : "));
    const Ran monitor_usage = run({"--help"}, MONITOR_VARIANT);
    EXPECT_TRUE(has(monitor_usage.out, "\t--dscp=N : "));
    // The monitor's parser accepts --rcvbuf so that run_bridge can explain the refusal, and the
    // usage says so too.
    EXPECT_TRUE(has(monitor_usage.out, "--rcvbuf is refused"));
}

// Long options work with an equals sign and with a separate word, and can precede the short ones.
// They only store text here; -r supplies both the port and the RTP flag.
TEST(MulticastOptions, LongOptionsOfTheCommandLine) {
    std::vector<std::string> words{
        "tsfeed", "--group=239.0.0.9", "--source", "127.0.0.1", "--interface=lo", "-r", "5004"};
    // The options will point into words through these pointers, so words must outlive the checks
    // below.
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    BridgeSettings options(FEED_VARIANT);
    ASSERT_EQ(parse_command_line(static_cast<int>(words.size()), argv.data(), options), 0);
    EXPECT_STREQ(options.multicast_options.group, "239.0.0.9");
    EXPECT_STREQ(options.multicast_options.source, "127.0.0.1");
    EXPECT_STREQ(options.multicast_options.interface_name, "lo");
    EXPECT_EQ(options.port, 5004);
    EXPECT_EQ(options.rtp, 1);
}
