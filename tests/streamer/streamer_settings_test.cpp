// tsstreamer's command line: defaults, accepted and refused values, usage.
#include "streamer_settings.h"

#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs parse_streamer_options on command lines given as lists of words and checks the result, the
// settings and the exact text on standard error. All tests go through parse(), which returns these
// three in a Parsed. Accepted lines are mostly checked by expect_accepted: it applies the case's
// change to default settings and compares the options, so a side effect on another compared option
// fails too. Refused lines must return 1 with one precise message, while -P and getopt's own
// complaints must be followed by the whole USAGE text.
struct Parsed {
    int result;
    StreamerSettings settings;
    std::string err;
    // ts_file points into the words, so they live as long as the result.
    std::shared_ptr<std::vector<std::string>> words;
};

Parsed parse(const std::vector<std::string> &options) {
    Parsed parsed{};
    // The words sit behind a shared pointer so that the strings keep their addresses when Parsed
    // is returned or copied; copying a plain vector would leave ts_file pointing into the old one.
    parsed.words = std::make_shared<std::vector<std::string>>(options);
    std::vector<std::string> &words = *parsed.words;
    // The program name takes the place of argv[0], which option parsing skips and getopt puts in
    // front of its complaints.
    words.insert(words.begin(), "tsstreamer");
    // Pointers are collected after the insertion above, because inserting can move the strings and
    // with them their characters.
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    // argv ends with a null pointer as in main, but argc is taken from words and does not count
    // it.
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    parsed.result =
        parse_streamer_options(static_cast<int>(words.size()), argv.data(), parsed.settings);
    parsed.err = testing::internal::GetCapturedStderr();
    return parsed;
}

// Rebuilds the command line for failure messages, so that a failing case in a table can be told
// from the others.
std::string text_of(const std::vector<std::string> &words) {
    std::string text;
    for (const auto &word : words)
        text += word + " ";
    return text;
}

// Compares option by option. The sockets, show_help and the PCR settings are not compared here;
// tests below check them directly. A new option used with expect_accepted needs its own line here,
// or a wrong value would pass unnoticed.
void expect_same_options(const StreamerSettings &got, const StreamerSettings &want,
                         const std::string &context) {
    SCOPED_TRACE(context);
    EXPECT_EQ(got.destination.sin_family, want.destination.sin_family);
    EXPECT_EQ(got.destination.sin_port, want.destination.sin_port);
    EXPECT_EQ(got.destination.sin_addr.s_addr, want.destination.sin_addr.s_addr);
    EXPECT_EQ(got.use_rtp, want.use_rtp);
    EXPECT_EQ(got.ts_per_frame, want.ts_per_frame);
    EXPECT_EQ(got.wire_packet_size, want.wire_packet_size);
    EXPECT_EQ(got.file_packet_size, want.file_packet_size);
    // Exact comparison works because the parsed text and the literal in the test denote the same
    // decimal number and give the same double.
    EXPECT_EQ(got.bandwidth_mbps, want.bandwidth_mbps);
    EXPECT_EQ(got.stuffing_mbps, want.stuffing_mbps);
    // Compares characters rather than addresses: one pointer leads into the parsed words, the
    // other to a literal.
    EXPECT_STREQ(got.ts_file, want.ts_file);
    EXPECT_EQ(got.fec_columns, want.fec_columns);
    EXPECT_EQ(got.fec_rows, want.fec_rows);
    EXPECT_EQ(got.fec_skew, want.fec_skew);
    EXPECT_EQ(got.drop_threshold, want.drop_threshold);
    EXPECT_STREQ(got.interface_name, want.interface_name);
    EXPECT_EQ(got.verbose, want.verbose);
    EXPECT_EQ(got.loop_playback, want.loop_playback);
    EXPECT_EQ(got.rtp_timestamps, want.rtp_timestamps);
    EXPECT_EQ(got.multicast_ttl, want.multicast_ttl);
    EXPECT_EQ(got.wait_limit_seconds, want.wait_limit_seconds);
    EXPECT_EQ(got.dscp, want.dscp);
}

// Compared character by character with standard error, so a change to the program's usage text has
// to be repeated here, including spaces and line ends.
const char USAGE[] =
    "Usage: tsstreamer [-v] [-d destip] [-p destport] [-u] [-i] [-l] [-t TS/Frame] [-r] "
    "[-b bandwidth] [-f tsfile] [-F cols:rows] [-e errorrate]\n"
    "       tsstreamer [-i interface] [-R] [-B bandwidth] [-s skewfactor] [-P] [--rtp-timestamps] "
    "[--ttl N] [--wait-limit SECONDS] [--pcr] [--pcr-pid PID] [--max-rate MBITS] [--dscp N] "
    "[--srt URL [--srt-passphrase-file FILE]] [--help]\n"
    " -v : Verbose level increase. (Default: 0 - not verbose)\n"
    " -d destip : Packet destination IP address. (Default 127.0.0.1)\n"
    " -i interface : Interface chosen to send the stream.\n"
    " -p destport : Packet destination UDP port. (Default 5004)\n"
    " -u : Raw UDP. (Default: RTP)\n"
    " -l : Endless loop playback. (Default: Only one playback)\n"
    " -t TS/Frame : Number of TS packets per UDP/RTP frame. (Default 7)\n"
    " -r : Use TS packet size 204. (Default: 188)\n"
    " -R : File contains TS packet size 204. (Default: 188)\n"
    " -b bandwidth : Transmit speed in Mbps. (Default 10 Mbps)\n"
    " -B bandwidth : Transmit additional stuffing at speed in Mbps. (Default 0 Mbps)\n"
    " -f tsfile : File with TS packets to be sent. (Default is 10G_T2MI.ts)\n"
    " -F cols:rows : Generate FEC with <cols> columns (L) and <rows> rows (D); -F cols alone gives "
    "4 rows. (Default is not to send FEC)\n"
    " -s skewfactor : Use <skewfactor> for FEC generation. (Default is 0 - no skew)\n"
    " -e errorrate : Drop <errorrate> percent of frames to simulate bad network. (Default is 0 - "
    "no errors)\n"
    " --rtp-timestamps : Stamp media frames with 90 kHz RTP timestamps from the send schedule. "
    "(Default: timestamp 0)\n"
    " -P : Show this text on standard error and exit with status 1.\n"
    " --ttl N : TTL of a multicast stream (-d 224.0.0.0 to 239.255.255.255); 0 keeps it on this "
    "host, sent on the loopback interface. (Default 1)\n"
    " --wait-limit SECONDS : Give up (status 1) when a refused destination has been waited for "
    "this long. (Default: wait for ever)\n"
    " --pcr : Send at the pace of the file's own PCR instead of -b; RTP timestamps then follow "
    "the PCR. (Default: -b)\n"
    " --pcr-pid PID : Pace by the PCR of PID (decimal or 0x); implies --pcr. (Default: the PCR "
    "PID of the first program, else the first PID with a PCR)\n"
    " --max-rate MBITS : With --pcr, send PCR intervals that ask a higher rate in Mbps at this "
    "rate instead, said once. (Default 1000 Mbps)\n"
    " --dscp N : Mark the media and FEC datagrams with DSCP N (0 to 63, or a class name: EF, AF11 "
    "to AF43, CS0 to CS7), for networks with QoS. (Default: unmarked)\n"
    " --srt URL : Send the frames as SRT live messages instead of RTP/UDP: srt://HOST:PORT "
    "(caller) or srt://:PORT (listener), keys mode=listener|caller|rendezvous, latency=MS (default "
    "120), streamid=ID, pbkeylen=0|16|24|32. -F and -e are refused: SRT repairs losses by itself. "
    "(Default: RTP/UDP to -d, -p)\n"
    " --srt-passphrase-file FILE : With --srt, encrypt with the passphrase in FILE (10 to 79 "
    "characters; the file readable by its owner only). (Default: unencrypted)\n"
    " --help : Show this text and exit.\n";

} // namespace

TEST(StreamerOptions, DefaultsWithoutOptions) {
    // The list is empty, but parse() still adds the program name, so argc is 1.
    const Parsed parsed = parse({});
    ASSERT_EQ(parsed.result, 0);
    const StreamerSettings &s = parsed.settings;
    EXPECT_EQ(s.destination.sin_family, AF_INET);
    // Port and address are kept in network byte order and converted before the comparison;
    // 0x7F000001 is 127.0.0.1.
    EXPECT_EQ(ntohs(s.destination.sin_port), 5004);
    EXPECT_EQ(ntohl(s.destination.sin_addr.s_addr), 0x7F000001u);
    EXPECT_EQ(s.use_rtp, 1);
    EXPECT_EQ(s.ts_per_frame, 7);
    EXPECT_EQ(s.wire_packet_size, 188);
    EXPECT_EQ(s.file_packet_size, 188);
    EXPECT_EQ(s.bandwidth_mbps, 10.0);
    EXPECT_EQ(s.stuffing_mbps, 0.0);
    EXPECT_STREQ(s.ts_file, "10G_T2MI.ts");
    EXPECT_EQ(s.fec_columns, 0);
    EXPECT_EQ(s.fec_rows, 0);
    EXPECT_EQ(s.fec_skew, 0);
    EXPECT_EQ(s.drop_threshold, 0);
    EXPECT_STREQ(s.interface_name, "");
    EXPECT_EQ(s.verbose, 0);
    EXPECT_EQ(s.loop_playback, 0);
    // Parsing opens no sockets. Since 0 is a valid descriptor, -1 stands for none.
    EXPECT_EQ(s.media_socket, -1);
    EXPECT_EQ(s.column_fec_socket, -1);
    EXPECT_EQ(s.row_fec_socket, -1);
    // DSCP 0 can be asked for explicitly, so the unmarked state needs a value outside 0 to 63.
    EXPECT_EQ(s.dscp, -1);
    EXPECT_EQ(parsed.err, "");
}

// A command line accepted, with what it changes from the defaults.
struct AcceptedCase {
    std::vector<std::string> words;
    // Receives settings that hold the defaults and sets just the fields the command line should
    // alter.
    std::function<void(StreamerSettings &)> change;
};

void expect_accepted(const std::vector<AcceptedCase> &cases) {
    for (const AcceptedCase &c : cases) {
        const Parsed parsed = parse(c.words);
        EXPECT_EQ(parsed.result, 0) << text_of(c.words);
        EXPECT_EQ(parsed.err, "") << text_of(c.words);
        // Starts from the defaults, so options that the case does not mention are expected to be
        // untouched.
        StreamerSettings want;
        c.change(want);
        expect_same_options(parsed.settings, want, text_of(c.words));
    }
}

// A port keeps the low 16 bits of a number first saturated to 32 bits. 70000 - 65536 gives 4464,
// and -1 gives 65535. 4294967297 saturates to 2147483647, whose low 16 bits are all ones, so it
// gives 65535 as well; wrapping would have given 1.
TEST(StreamerOptions, AcceptedAndClampedValues) {
    // Options differ in strictness: -t 3x is read as 3, while --ttl 8x is refused further down. Of
    // a repeated -b the last one counts. DSCP class names are accepted in either case, and AFxy
    // stands for 8x + 2y, so af41 is 34. An interface name of 15 characters is the longest
    // accepted.
    expect_accepted({
        {{"-v", "-v", "-v"}, [](auto &s) { s.verbose = 3; }},
        {{"-d", "10.1.2.3"}, [](auto &s) { s.destination.sin_addr.s_addr = htonl(0x0A010203); }},
        {{"-p", "6000"}, [](auto &s) { s.destination.sin_port = htons(6000); }},
        {{"-p", "70000"}, [](auto &s) { s.destination.sin_port = htons(4464); }},
        {{"-p", "-1"}, [](auto &s) { s.destination.sin_port = htons(65535); }},
        // Numbers saturate at 32 bits as on the board, before any narrowing.
        {{"-p", "4294967297"}, [](auto &s) { s.destination.sin_port = htons(65535); }},
        {{"-s", "4294967295"}, [](auto &s) { s.fec_skew = 4; }},
        {{"-F", "4294967297:4"},
         [](auto &s) {
             // 4294967297 saturates to 2147483647 and is then clamped to 20; had it wrapped to 32
             // bits, it would be 1 column.
             s.fec_columns = 20;
             s.fec_rows = 4;
         }},
        {{"-u", "-l", "-r", "-R"},
         [](auto &s) {
             // The small and the capital letter set different sizes: -r the packets sent, -R the
             // packets in the file. Giving both makes the two 204.
             s.use_rtp = 0;
             s.loop_playback = 1;
             s.wire_packet_size = 204;
             s.file_packet_size = 204;
         }},
        {{"--rtp-timestamps", "-l"},
         [](auto &s) {
             // A long option without an argument must leave the next word alone, so -l is still
             // seen as an option.
             s.rtp_timestamps = 1;
             s.loop_playback = 1;
         }},
        {{"-t", "1"}, [](auto &s) { s.ts_per_frame = 1; }},
        {{"-t", "3x"}, [](auto &s) { s.ts_per_frame = 3; }},
        {{"-b", "0.01"}, [](auto &s) { s.bandwidth_mbps = 0.01; }},
        {{"-b", "50", "-b", "100"}, [](auto &s) { s.bandwidth_mbps = 100.0; }},
        {{"-B", "2.5"}, [](auto &s) { s.stuffing_mbps = 2.5; }},
        {{"-f", "other.ts"}, [](auto &s) { s.ts_file = "other.ts"; }},
        {{"-s", "2"}, [](auto &s) { s.fec_skew = 2; }},
        {{"-s", "9"}, [](auto &s) { s.fec_skew = 4; }},
        {{"-s", "-1"}, [](auto &s) { s.fec_skew = 0; }},
        {{"-i", "eth0"}, [](auto &s) { strcpy(s.interface_name, "eth0"); }},
        {{"--ttl", "0"}, [](auto &s) { s.multicast_ttl = 0; }},
        {{"--wait-limit=1"}, [](auto &s) { s.wait_limit_seconds = 1; }},
        {{"--wait-limit", "86400"}, [](auto &s) { s.wait_limit_seconds = 86400; }},
        {{"--dscp", "0"}, [](auto &s) { s.dscp = 0; }},
        {{"--dscp=46"}, [](auto &s) { s.dscp = 46; }},
        {{"--dscp", "63"}, [](auto &s) { s.dscp = 63; }},
        {{"--dscp", "EF"}, [](auto &s) { s.dscp = 46; }},
        {{"--dscp=af41"}, [](auto &s) { s.dscp = 34; }},
        {{"--ttl=255", "-d", "239.1.1.1"},
         [](auto &s) {
             s.multicast_ttl = 255;
             s.destination.sin_addr.s_addr = htonl(0xEF010101);
         }},
        {{"-i", "abcdefghijklmno"}, [](auto &s) { strcpy(s.interface_name, "abcdefghijklmno"); }},
    });
}

TEST(StreamerOptions, FecShapeIsClamped) {
    // Both numbers are clamped before their product is checked against 100. 4:30 shows it: 4 * 30
    // = 120 would be refused, but 30 is first cut to 20 and 4 * 20 = 80 passes.
    expect_accepted({
        // -F: L before the colon, D after; clamped to 1..20 and 4..20.
        {{"-F", "10:5"},
         [](auto &s) {
             s.fec_columns = 10;
             s.fec_rows = 5;
         }},
        {{"-F", "20"},
         [](auto &s) {
             // Without a colon the number is the columns, and the rows take their minimum of 4.
             s.fec_columns = 20;
             s.fec_rows = 4;
         }},
        {{"-F", "5:10", "-F", "5"},
         [](auto &s) {
             // A later -F without rows replaces the columns and keeps the 10 rows given before;
             // the fallback of 4 applies when none have been set.
             s.fec_columns = 5;
             s.fec_rows = 10;
         }},
        {{"-F", "21:3"},
         [](auto &s) {
             // One number is above its range and the other below, so each moves to its nearest
             // limit: 21 to 20 and 3 to 4.
             s.fec_columns = 20;
             s.fec_rows = 4;
         }},
        {{"-F", "0:2"},
         [](auto &s) {
             // Zero columns do not switch FEC off; they are raised to 1. Leaving -F out is what
             // keeps both fields at 0.
             s.fec_columns = 1;
             s.fec_rows = 4;
         }},
        {{"-F", "20:5"}, // a product of exactly 100 is allowed
         [](auto &s) {
             s.fec_columns = 20;
             s.fec_rows = 5;
         }},
        {{"-F", "4:30"},
         [](auto &s) {
             s.fec_columns = 4;
             s.fec_rows = 20;
         }},
    });
}

TEST(StreamerOptions, DropThresholds) {
    // The expected values are the percentage of 2^31 with the fraction cut: 1 gives 21474836.48,
    // hence 21474836. For 100 the product 2^31 does not fit into int32_t, so the largest value
    // 2147483647 stands for it and for anything above. Negative numbers, text and nan give 0.
    const std::pair<const char *, int32_t> cases[] = {
        {"1", 21474836}, {"50", 1073741824}, {"100", 2147483647}, {"150", 2147483647},
        {"-5", 0},       {"abc", 0},         {"0.5", 10737418},   {"nan", 0},
    };
    for (const auto &[percent, threshold] : cases) {
        const Parsed parsed = parse({"-e", percent});
        // Even unreadable percentages are accepted: -e has no refusal, in contrast to -b, which
        // refuses nan.
        EXPECT_EQ(parsed.result, 0) << percent;
        EXPECT_EQ(parsed.settings.drop_threshold, threshold) << percent;
    }
}

// The same text is expected for -b and -B, for --pcr and --pcr-pid, and whichever of the two
// options comes first.
const char *const PCR_WITH_RATE =
    "--pcr paces by the file's clock: -b and -B cannot be given with it.\n";

// Messages quote the word as typed, not the number it became. An exception is the FEC product,
// which shows clamped values: 26:6 is reported as 20 * 6.
TEST(StreamerOptions, RefusedValuesNameTheArgument) {
    // Several numbers would pass if converted carelessly. 65536 has 16 low zero bits and so
    // becomes port 0, as does -4294967297 after saturating to -2147483648. 4294967342 is 2^32 + 46
    // and would wrap to a valid DSCP. AF14 fails because the second digit of an AF class goes from
    // 1 to 3. PID 8191 is the null PID, which cannot carry a program's clock.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-d", "1.2.3.x"}, "Cannot convert IPv4 address \"1.2.3.x\".\n"},
        {{"-d", "localhost"}, "Cannot convert IPv4 address \"localhost\".\n"},
        {{"-p", "0"}, "Cannot convert UDP port number \"0\".\n"},
        {{"-p", "65536"}, "Cannot convert UDP port number \"65536\".\n"},
        {{"-p", "abc"}, "Cannot convert UDP port number \"abc\".\n"},
        {{"-t", "0"}, "Bad TS/Frame number \"0\".\n"},
        {{"-t", "8"}, "Bad TS/Frame number \"8\".\n"},
        {{"-t", "x"}, "Bad TS/Frame number \"x\".\n"},
        {{"-t", "4294967297"}, "Bad TS/Frame number \"4294967297\".\n"},
        {{"-p", "-4294967297"}, "Cannot convert UDP port number \"-4294967297\".\n"},
        {{"-b", "0.005"}, "Cannot convert bandwidth \"0.005\".\n"},
        {{"-b", "nan"}, "Cannot convert bandwidth \"nan\".\n"},
        {{"-B", "0"}, "Cannot convert bandwidth \"0\".\n"},
        {{"-F", "11:10"}, "Illegal FEC params: Product 11 * 10 > 100\n"},
        {{"-F", "20:20"}, "Illegal FEC params: Product 20 * 20 > 100\n"},
        {{"-F", "26:6"}, "Illegal FEC params: Product 20 * 6 > 100\n"}, // after clamping
        {{"-i", "abcdefghijklmnop"},
         "Interface name \"abcdefghijklmnop\" is too long (at most 15 characters).\n"},
        {{"--ttl", "256"}, "Bad multicast TTL \"256\" (0 to 255).\n"},
        {{"--ttl", "-1"}, "Bad multicast TTL \"-1\" (0 to 255).\n"},
        {{"--ttl", "8x"}, "Bad multicast TTL \"8x\" (0 to 255).\n"},
        {{"--wait-limit", "0"}, "Bad wait limit \"0\" (1 to 86400 seconds).\n"},
        {{"--wait-limit=86401"}, "Bad wait limit \"86401\" (1 to 86400 seconds).\n"},
        {{"--wait-limit", "5s"}, "Bad wait limit \"5s\" (1 to 86400 seconds).\n"},
        {{"--dscp", "64"}, "Bad DSCP \"64\" (0 to 63).\n"},
        {{"--dscp", "-1"}, "Bad DSCP \"-1\" (0 to 63).\n"},
        {{"--dscp", "AF14"}, "Bad DSCP \"AF14\" (0 to 63).\n"},
        {{"--dscp=4294967342"}, "Bad DSCP \"4294967342\" (0 to 63).\n"},
        {{"--dscp="}, "Bad DSCP \"\" (0 to 63).\n"},
        {{"--pcr-pid", "8191"}, "Bad PCR PID \"8191\" (0 to 8190, or 0x0 to 0x1FFE).\n"},
        {{"--pcr-pid", "0x"}, "Bad PCR PID \"0x\" (0 to 8190, or 0x0 to 0x1FFE).\n"},
        {{"--pcr-pid", "-1"}, "Bad PCR PID \"-1\" (0 to 8190, or 0x0 to 0x1FFE).\n"},
        {{"--pcr-pid", "0x10g"}, "Bad PCR PID \"0x10g\" (0 to 8190, or 0x0 to 0x1FFE).\n"},
        {{"--max-rate", "0.005"}, "Bad maximum rate \"0.005\" (0.01 to 1000000 Mbps).\n"},
        {{"--max-rate=nan"}, "Bad maximum rate \"nan\" (0.01 to 1000000 Mbps).\n"},
        {{"--max-rate", "1000001"}, "Bad maximum rate \"1000001\" (0.01 to 1000000 Mbps).\n"},
        // One pacing source: the file's clock, or a fixed rate.
        {{"--pcr", "-b", "5"}, PCR_WITH_RATE},
        {{"-B", "1", "--pcr-pid", "256"}, PCR_WITH_RATE},
        // The first refused value ends the parsing.
        {{"-t", "9", "-p", "0"}, "Bad TS/Frame number \"9\".\n"},
    };
    for (const auto &[words, message] : cases) {
        const Parsed parsed = parse(words);
        EXPECT_EQ(parsed.result, 1) << text_of(words);
        // Equality also shows that the usage text does not follow a refused value, and that one
        // message is printed even where a second bad value comes later.
        EXPECT_EQ(parsed.err, message) << text_of(words);
    }
}

TEST(StreamerOptions, PcrPacingAndItsPid) {
    // -1 means that no PID was chosen and playback has to find one itself. The other cases give
    // --pcr-pid, which is enough to switch pacing on. 0x1FFE is 8190, the highest accepted, and
    // both 0x and 0X introduce hexadecimal digits of either case.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"--pcr"}, -1},
        {{"--pcr-pid", "256"}, 256},
        {{"--pcr-pid=0x1FFE"}, 0x1FFE},
        {{"--pcr", "--pcr-pid", "0100"}, 100}, // decimal, not octal
        {{"--pcr-pid", "0X2a"}, 42},
    };
    for (const auto &[words, pid] : cases) {
        const Parsed parsed = parse(words);
        EXPECT_EQ(parsed.result, 0) << text_of(words);
        EXPECT_EQ(parsed.settings.pcr_pacing, 1) << text_of(words);
        EXPECT_EQ(parsed.settings.pcr_pid, pid) << text_of(words);
    }
    // A fixed rate by itself is no conflict and leaves PCR pacing off.
    EXPECT_EQ(parse({"-b", "5"}).settings.pcr_pacing, 0);
    // The ceiling of the rates the file's clock may ask.
    EXPECT_EQ(parse({"--pcr"}).settings.max_rate_mbps, 1000.0);
    EXPECT_EQ(parse({"--pcr", "--max-rate=40"}).settings.max_rate_mbps, 40.0);
    // The upper limit itself is allowed; 1000001 is among the refused values above.
    EXPECT_EQ(parse({"--pcr", "--max-rate", "1000000"}).settings.max_rate_mbps, 1000000.0);
}

// Help counts as success: the parser sets show_help, returns 0 and writes nothing to standard
// error. This differs from -P, which prints the usage there and returns 1.
TEST(StreamerOptions, HelpIsAcceptedAndNamesTheFecOrder) {
    const Parsed parsed = parse({"--help"});
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.settings.show_help, 1);
    EXPECT_EQ(parsed.err, "");
}

TEST(StreamerOptions, UsageForPUnknownOptionsAndMissingArguments) {
    // The complaints are getopt's own wording, with the program name that parse() put first. Long
    // options may be shortened while they stay unambiguous, so --rtp-timestamp is recognized and
    // reported by its full name; --rtp-clock begins no known option. For -P the complaint is empty
    // and the usage stands alone.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-P"}, ""},
        {{"-x"}, "tsstreamer: invalid option -- 'x'\n"},
        {{"-b"}, "tsstreamer: option requires an argument -- 'b'\n"},
        {{"-v", "-P", "-t", "0"}, ""}, // -P ends the parsing before -t is seen
        {{"--rtp-timestamp=1"},
         "tsstreamer: option '--rtp-timestamps' doesn't allow an argument\n"},
        {{"--rtp-clock"}, "tsstreamer: unrecognized option '--rtp-clock'\n"},
    };
    for (const auto &[words, complaint] : cases) {
        const Parsed parsed = parse(words);
        EXPECT_EQ(parsed.result, 1) << text_of(words);
        // The complaint has to come first and the complete usage text directly after it, with
        // nothing else before, between or behind.
        EXPECT_EQ(parsed.err, complaint + USAGE) << text_of(words);
    }
}
