// The command line of tsstreamer: options, checks, clamps and usage text.
#include "streamer_settings.h"

#include "board_number.h"
#include "dscp.h"
#include "srt_output.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

// Turns the command line into a StreamerSettings: getopt_long yields one option at a time,
// parse_option stores its value or hands it to a small parser, and checks that span several
// options wait until the loop has ended. Parsers return 0 to go on and 1 after printing a
// complaint; parse_option adds -1 to ask for the usage text. FEC sizes, skew and drop percentage
// are clamped in silence, while other bad values are refused. File names and the SRT URL stay
// pointers into argv, so argv must live as long as the settings.
sockaddr_in StreamerSettings::default_destination() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5004);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

namespace {

// Takes no end pointer, so callers can judge only the resulting number, by clamping it or checking
// its range.
int to_int(const char *text) {
    return board_strtol(text, nullptr, 10);
}

// "L:D" or "L"; without a colon D keeps its earlier value.
int parse_fec_option(const char *argument, StreamerSettings &settings) {
    const char *colon = strchr(argument, ':');
    settings.fec_columns = to_int(argument); // strtol stops at the colon
    // fec_rows starts at 0, so a first "-F 8" reaches the clamp below with 0 and gets 4 rows;
    // after "-F 10:5", a later "-F 8" keeps 5.
    if (colon != nullptr)
        settings.fec_rows = to_int(colon + 1);
    // The result is 1 to 20, even for 0 or a negative number. It must stay above 0 here, because
    // start-up takes fec_columns > 0 as the sign that FEC is on.
    if (settings.fec_columns > MAX_FEC_COLUMNS)
        settings.fec_columns = MAX_FEC_COLUMNS;
    else if (settings.fec_columns <= 0)
        settings.fec_columns = 1;
    if (settings.fec_rows > MAX_FEC_ROWS)
        settings.fec_rows = MAX_FEC_ROWS;
    else if (settings.fec_rows < MIN_FEC_ROWS)
        settings.fec_rows = MIN_FEC_ROWS;
    // Tested on the clamped values: 20:5 makes 100 and passes, 20:6 makes 120 and is refused, and
    // 30:4 passes as 20:4.
    if (settings.fec_columns * settings.fec_rows > MAX_FEC_MATRIX) {
        // Shows the values after clamping, so "-F 30:10" is reported as 20 * 10.
        fprintf(stderr, "Illegal FEC params: Product %u * %u > %u\n",
                static_cast<unsigned>(settings.fec_columns),
                static_cast<unsigned>(settings.fec_rows), static_cast<unsigned>(MAX_FEC_MATRIX));
        return 1;
    }
    return 0;
}

// NaN is refused along with values below the minimum: it would make the
// frame period meaningless.
int parse_bandwidth(const char *argument, double &bandwidth) {
    const double value = strtod(argument, nullptr);
    // Text without a number gives 0 from strtod and is refused here too. The floor also keeps
    // frame_period inside int32_t: the largest frame, 8000 * 7 * 204 / 0.01, takes 1,142,400,000
    // ns, below 2^31.
    if (!(value >= 0.01)) {
        fprintf(stderr, "Cannot convert bandwidth \"%s\".\n", argument);
        return 1;
    }
    bandwidth = value;
    return 0;
}

// Decimal, or hexadecimal after 0x; a PID that can carry a PCR (not the null
// PID). A leading 0 is not octal: PIDs are written in decimal or 0x.
int parse_pcr_pid(const char *argument, int &pid) {
    const bool hex = argument[0] == '0' && (argument[1] == 'x' || argument[1] == 'X');
    const char *digits = hex ? argument + 2 : argument;
    // The ctype functions are defined only for unsigned char values and EOF, so a plain char that
    // is negative must be converted first.
    const auto first = static_cast<unsigned char>(digits[0]);
    char *end = nullptr;
    const long value = strtol(digits, &end, hex ? 16 : 10);
    // strtol would itself skip blanks and accept a sign; testing the first character refuses "-5",
    // " 5" and a bare "0x", so value cannot be negative. A number too large for long comes back as
    // LONG_MAX and fails the upper limit.
    if (!(hex ? isxdigit(first) : isdigit(first)) || *end != '\0' || value > 0x1FFE) {
        fprintf(stderr, "Bad PCR PID \"%s\" (0 to 8190, or 0x0 to 0x1FFE).\n", argument);
        return 1;
    }
    pid = static_cast<int>(value);
    return 0;
}

// Interface names on the platform have at most 15 characters; a longer one
// could only ever bind to a different, truncated name.
int parse_interface(const char *argument, StreamerSettings &settings) {
    const size_t length = strlen(argument);
    if (length >= INTERFACE_NAME_SIZE) {
        fprintf(stderr, "Interface name \"%s\" is too long (at most %d characters).\n", argument,
                INTERFACE_NAME_SIZE - 1);
        return 1;
    }
    // The extra byte is the terminator; the length check above guarantees that it fits, 15
    // characters plus one at most.
    memcpy(settings.interface_name, argument, length + 1);
    return 0;
}

// Long options carry values above any single letter.
enum LongOption {
    // A new long option needs a value here, a row in LONG_OPTIONS and a case in parse_option;
    // without the case it ends in the usage text.
    OPTION_HELP = 0x100,
    OPTION_RTP_TIMESTAMPS,
    OPTION_TTL,
    OPTION_WAIT_LIMIT,
    OPTION_PCR,
    OPTION_PCR_PID,
    OPTION_DSCP,
    OPTION_MAX_RATE,
    OPTION_SRT,
    OPTION_SRT_PASSPHRASE_FILE,
};

// The null flag pointers make getopt_long return the last column, and the row of zeros ends the
// table. Unambiguous abbreviations are accepted as well, so a new name can make a short form that
// worked before ambiguous.
const struct option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, OPTION_HELP},
    {"rtp-timestamps", no_argument, nullptr, OPTION_RTP_TIMESTAMPS},
    {"ttl", required_argument, nullptr, OPTION_TTL},
    {"wait-limit", required_argument, nullptr, OPTION_WAIT_LIMIT},
    {"pcr", no_argument, nullptr, OPTION_PCR},
    {"pcr-pid", required_argument, nullptr, OPTION_PCR_PID},
    {"dscp", required_argument, nullptr, OPTION_DSCP},
    {"max-rate", required_argument, nullptr, OPTION_MAX_RATE},
    {"srt", required_argument, nullptr, OPTION_SRT},
    {"srt-passphrase-file", required_argument, nullptr, OPTION_SRT_PASSPHRASE_FILE},
    {nullptr, 0, nullptr, 0},
};

// Only options declared with an argument may read `argument`; it is null for the others. Options
// apply in command-line order, so a repeated one usually replaces the earlier value, while -v
// counts.
int parse_option(int option, const char *argument, StreamerSettings &settings) {
    switch (option) {
    case OPTION_HELP:
        // Parsing goes on after --help, so a bad option later on the line still fails the run
        // instead of showing the help.
        settings.show_help = 1;
        return 0;
    case 'v':
        ++settings.verbose;
        return 0;
    case 'd':
        // inet_aton stores the address in network byte order, ready for the socket, and also takes
        // short forms such as 127.1.
        if (inet_aton(argument, &settings.destination.sin_addr) == 0) {
            fprintf(stderr, "Cannot convert IPv4 address \"%s\".\n", argument);
            return 1;
        }
        return 0;
    case 'p': {
        const auto port = static_cast<uint16_t>(board_strtol(argument, nullptr, 10));
        if (port == 0) {
            fprintf(stderr, "Cannot convert UDP port number \"%s\".\n", argument);
            return 1;
        }
        settings.destination.sin_port = htons(port);
        return 0;
    }
    case 'u':
        settings.use_rtp = 0;
        return 0;
    case 'i':
        return parse_interface(argument, settings);
    case 'l':
        settings.loop_playback = 1;
        return 0;
    case 't':
        settings.ts_per_frame = to_int(argument);
        // Seven packets of 204 bytes make 1428 bytes of payload, which leaves room for 40 bytes of
        // IP, UDP and RTP headers within a 1500-byte Ethernet MTU.
        if (settings.ts_per_frame < 1 || settings.ts_per_frame > MAX_TS_PER_FRAME) {
            fprintf(stderr, "Bad TS/Frame number \"%s\".\n", argument);
            return 1;
        }
        return 0;
    case 'r':
        // Affects only what is sent: payload length and frame period follow this size, while -R
        // sets the size in which the file is read. Either can be given alone.
        settings.wire_packet_size = TS_PACKET_SIZE_RS;
        return 0;
    case 'R':
        settings.file_packet_size = TS_PACKET_SIZE_RS;
        return 0;
    case 'b':
        // Recorded apart from the value, so "-b 10", equal to the default, still conflicts with
        // --pcr.
        settings.rate_given = 1;
        return parse_bandwidth(argument, settings.bandwidth_mbps);
    case 'B':
        settings.rate_given = 1;
        return parse_bandwidth(argument, settings.stuffing_mbps);
    case 'f':
        settings.ts_file = argument;
        return 0;
    case 'F':
        return parse_fec_option(argument, settings);
    case 's':
        settings.fec_skew = to_int(argument);
        if (settings.fec_skew > MAX_FEC_SKEW)
            settings.fec_skew = MAX_FEC_SKEW;
        else if (settings.fec_skew < 0)
            settings.fec_skew = 0;
        return 0;
    case 'e':
        settings.drop_threshold = drop_threshold_from_percent(strtod(argument, nullptr));
        return 0;
    case OPTION_RTP_TIMESTAMPS:
        settings.rtp_timestamps = 1;
        return 0;
    case OPTION_TTL: {
        char *end = nullptr;
        const long ttl = strtol(argument, &end, 10);
        // 0 is a valid TTL, so the end pointer has to tell a real "0" from text without digits.
        if (end == argument || *end != '\0' || ttl < 0 || ttl > 255) {
            fprintf(stderr, "Bad multicast TTL \"%s\" (0 to 255).\n", argument);
            return 1;
        }
        settings.multicast_ttl = static_cast<int>(ttl);
        return 0;
    }
    case OPTION_WAIT_LIMIT: {
        char *end = nullptr;
        const long seconds = strtol(argument, &end, 10);
        // 0 is refused because the settings use it for waiting without limit; the upper bound
        // makes the cast to unsigned lossless.
        if (end == argument || *end != '\0' || seconds < 1 || seconds > MAX_WAIT_LIMIT_SECONDS) {
            fprintf(stderr, "Bad wait limit \"%s\" (1 to %ld seconds).\n", argument,
                    MAX_WAIT_LIMIT_SECONDS);
            return 1;
        }
        settings.wait_limit_seconds = static_cast<unsigned>(seconds);
        return 0;
    }
    case OPTION_PCR:
        settings.pcr_pacing = 1;
        return 0;
    case OPTION_PCR_PID:
        settings.pcr_pacing = 1;
        return parse_pcr_pid(argument, settings.pcr_pid);
    case OPTION_MAX_RATE: {
        const double value = strtod(argument, nullptr);
        // Written as a negated range so that NaN fails as well. The upper limit of 1,000,000 Mbps
        // becomes 10^12 bits per second at start-up, well within int64_t.
        if (!(value >= 0.01 && value <= MAX_MAX_RATE_MBPS)) {
            fprintf(stderr, "Bad maximum rate \"%s\" (0.01 to %.0f Mbps).\n", argument,
                    MAX_MAX_RATE_MBPS);
            return 1;
        }
        settings.max_rate_mbps = value;
        return 0;
    }
    case OPTION_SRT:
        // Only stored here; settle_srt_output checks it after the loop, so --srt and its
        // passphrase file may come in either order.
        settings.srt_url = argument;
        return 0;
    case OPTION_SRT_PASSPHRASE_FILE:
        settings.srt_passphrase_path = argument;
        return 0;
    case OPTION_DSCP:
        if (!parse_dscp(argument, settings.dscp)) {
            fprintf(stderr, "Bad DSCP \"%s\" (0 to %ld).\n", argument, MAX_DSCP);
            return 1;
        }
        return 0;
    // getopt_long has already printed its own message for the last two; -P is a known letter and
    // gets the usage text alone.
    default: // -P, an unknown option or a missing argument
        return -1;
    }
}

} // namespace

int32_t drop_threshold_from_percent(double percent) {
    auto value = static_cast<float>(percent);
    if (value > 100.0f)
        value = 100.0f;
    else if (!(value >= 0.0f)) // negative, or NaN
        value = 0.0f;
    // 1 percent gives 21474836; 50 percent gives 1073741800, which single precision rounds to
    // 2^30, half the generator's range.
    const float product = value * DROP_THRESHOLD_PER_PERCENT;
    // 100 percent rounds to 2^31 in single precision, one beyond the range.
    if (product >= 2147483648.0f)
        return INT32_MAX;
    return static_cast<int32_t>(product);
}

// Defaults written inside the texts, such as 5004 or 10 Mbps, are not tied to the initialisers in
// StreamerSettings; change both together.
void print_streamer_usage(const char *program_name, FILE *stream) {
    fprintf(stream,
            "Usage: %s [-v] [-d destip] [-p destport] [-u] [-i] [-l] [-t TS/Frame] [-r] "
            "[-b bandwidth] [-f tsfile] [-F cols:rows] [-e errorrate]\n",
            program_name);
    // The line above is the established one; this one adds what it leaves out.
    fprintf(stream,
            "       %s [-i interface] [-R] [-B bandwidth] [-s skewfactor] [-P] "
            "[--rtp-timestamps] [--ttl N] [--wait-limit SECONDS] [--pcr] [--pcr-pid PID] "
            "[--max-rate MBITS] [--dscp N] [--srt URL [--srt-passphrase-file FILE]] [--help]\n",
            program_name);
    fputs(" -v : Verbose level increase. (Default: 0 - not verbose)\n", stream);
    fputs(" -d destip : Packet destination IP address. (Default 127.0.0.1)\n", stream);
    fputs(" -i interface : Interface chosen to send the stream.\n", stream);
    fputs(" -p destport : Packet destination UDP port. (Default 5004)\n", stream);
    fputs(" -u : Raw UDP. (Default: RTP)\n", stream);
    fputs(" -l : Endless loop playback. (Default: Only one playback)\n", stream);
    fprintf(stream, " -t TS/Frame : Number of TS packets per UDP/RTP frame. (Default %d)\n",
            MAX_TS_PER_FRAME);
    fprintf(stream, " -r : Use TS packet size %d. (Default: %d)\n", TS_PACKET_SIZE_RS,
            TS_PACKET_SIZE);
    fprintf(stream, " -R : File contains TS packet size %d. (Default: %d)\n", TS_PACKET_SIZE_RS,
            TS_PACKET_SIZE);
    fputs(" -b bandwidth : Transmit speed in Mbps. (Default 10 Mbps)\n", stream);
    fputs(" -B bandwidth : Transmit additional stuffing at speed in Mbps. (Default 0 Mbps)\n",
          stream);
    fputs(" -f tsfile : File with TS packets to be sent. (Default is 10G_T2MI.ts)\n", stream);
    // The row count for "-F cols" alone is the lower clamp in parse_fec_option, hence the
    // constant.
    fprintf(stream,
            " -F cols:rows : Generate FEC with <cols> columns (L) and <rows> rows (D); -F cols "
            "alone gives %d rows. (Default is not to send FEC)\n",
            MIN_FEC_ROWS);
    fputs(" -s skewfactor : Use <skewfactor> for FEC generation. (Default is 0 - no skew)\n",
          stream);
    fputs(" -e errorrate : Drop <errorrate> percent of frames to simulate bad network. (Default "
          "is 0 - no errors)\n",
          stream);
    fputs(" --rtp-timestamps : Stamp media frames with 90 kHz RTP timestamps from the send "
          "schedule. (Default: timestamp 0)\n",
          stream);
    fputs(" -P : Show this text on standard error and exit with status 1.\n", stream);
    fputs(" --ttl N : TTL of a multicast stream (-d 224.0.0.0 to 239.255.255.255); 0 keeps it "
          "on this host, sent on the loopback interface. (Default 1)\n",
          stream);
    fputs(" --wait-limit SECONDS : Give up (status 1) when a refused destination has been waited "
          "for this long. (Default: wait for ever)\n",
          stream);
    fputs(" --pcr : Send at the pace of the file's own PCR instead of -b; RTP timestamps then "
          "follow the PCR. (Default: -b)\n",
          stream);
    fputs(" --pcr-pid PID : Pace by the PCR of PID (decimal or 0x); implies --pcr. (Default: the "
          "PCR PID of the first program, else the first PID with a PCR)\n",
          stream);
    fputs(" --max-rate MBITS : With --pcr, send PCR intervals that ask a higher rate in Mbps at "
          "this rate instead, said once. (Default 1000 Mbps)\n",
          stream);
    fputs(" --dscp N : Mark the media and FEC datagrams with DSCP N (0 to 63, or a class name: EF, "
          "AF11 to AF43, CS0 to CS7), for networks with QoS. (Default: unmarked)\n",
          stream);
    fputs(" --srt URL : Send the frames as SRT live messages instead of RTP/UDP: "
          "srt://HOST:PORT (caller) or srt://:PORT (listener), keys mode=listener|caller|"
          "rendezvous, latency=MS (default 120), streamid=ID, pbkeylen=0|16|24|32. -F and -e are "
          "refused: SRT repairs losses by itself. (Default: RTP/UDP to -d, -p)\n",
          stream);
    fputs(" --srt-passphrase-file FILE : With --srt, encrypt with the passphrase in FILE (10 to "
          "79 characters; the file readable by its owner only). (Default: unencrypted)\n",
          stream);
    fputs(" --help : Show this text and exit.\n", stream);
}

// After a return of 1 the settings may be half filled, since values accepted before the refused
// option stay; the caller must stop, as run_streamer does.
int parse_streamer_options(int argc, char **argv, StreamerSettings &settings) {
    optind = 0; // full reset, so the parser can run more than once in a process
    int option;
    // A colon marks a letter that takes an argument. Each letter needs its case in parse_option,
    // except P, which relies on the default there.
    while ((option = getopt_long(argc, argv, "rRt:ve:Pd:p:ulb:B:f:F:s:i:", LONG_OPTIONS,
                                 nullptr)) != -1) {
        const int result = parse_option(option, optarg, settings);
        if (result == 0)
            continue;
        if (result < 0)
            print_streamer_usage(argv[0]);
        return 1;
    }
    // One pacing source: a fixed rate, or stuffing at one, means nothing
    // against the file's own variable clock.
    if (settings.pcr_pacing != 0 && settings.rate_given != 0) {
        // Checked after the loop, so the order of --pcr, -b and -B on the line does not matter.
        fprintf(stderr, "--pcr paces by the file's clock: -b and -B cannot be given with it.\n");
        return 1;
    }
    // Comes last because its checks compare --srt with other options, which must all have been
    // read by then.
    return settle_srt_output(settings);
}
