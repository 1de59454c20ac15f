// Option parsing, the usage text and the dispatch to exactly one mode.
#include "command_line.h"

#include "board_number.h"
#include "bridge.h"
#include "second_path.h"
#include "srt_settings.h"
#include "fpgalib.h"
#include "metrics_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Turns the command line into one BridgeSettings record and runs a single mode from it. run_bridge
// first has parse_command_line fill the record, mostly with pointers into argv, and then resolves
// those strings in steps that can each end the run. Only after these checks does it start the
// board, where one is needed, and hand the record to a mode. What differs between the two programs
// (long options, -m, usage lines, own checks, offload) is reached through the variant the record
// points to.
const option COMMON_LONG_OPTIONS[] = {
    {"stats", required_argument, nullptr, OPTION_STATS},
    {"metrics-file", required_argument, nullptr, OPTION_METRICS_FILE},
    {"help", no_argument, nullptr, OPTION_HELP},
};
const option INTERFACE_OPTION = {"interface", required_argument, nullptr, OPTION_INTERFACE};
// Room for the common options, the variant's own, --interface and the closing null entry. With
// three common ones, a variant's table can hold at most 19: 3 + 19 + 1 + 1 = 24.
// gather_long_options does not check this, so raise the number when a table outgrows it.
constexpr int MAX_LONG_OPTIONS = 24;

// The common long options, the variant's own, then --interface, as getopt
// wants them: one array ended by a null entry.
int gather_long_options(const BridgeVariant &variant, option (&all)[MAX_LONG_OPTIONS]) {
    int count = 0;
    for (const option &common : COMMON_LONG_OPTIONS)
        all[count++] = common;
    for (const option *own = variant.long_options; own->name != nullptr; ++own)
        all[count++] = *own;
    all[count++] = INTERFACE_OPTION;
    all[count] = option{nullptr, 0, nullptr, 0};
    return count;
}

} // namespace

// The end pointer is null, so a caller does not learn where the number stopped.
// apply_priority_option relies on this to read "10:1" as 10.
int32_t parse_number(const char *text) {
    return board_strtol(text, nullptr, 10);
}

// Splits PRIO[:POLICY] at the first colon: "10:1" gives policy 1 and priority 10, while a plain
// "10" keeps the policy the process already has. A refusal by the kernel is reported on standard
// error and the run goes on, as nothing is returned.
void apply_priority_option(const char *argument, pid_t pid, StatsFormat stats) {
    int policy;
    const char *colon = strchr(argument, ':');
    if (colon != nullptr)
        policy = parse_number(colon + 1);
    else
        policy = sched_getscheduler(pid);
    // strtol stops at the colon, so the whole argument reads as the priority.
    const int priority = parse_number(argument);
    sched_param param{};
    param.sched_priority = priority;
    if (sched_setscheduler(pid, policy, &param) == 0)
        // Under --stats=json standard output carries JSON only.
        fprintf(stats == StatsFormat::json ? stderr : stdout, "Setting prio to %d for policy %d\n",
                priority, policy);
    else
        fprintf(stderr, "Failed to set prio to %d policy %d: %s\n", priority, policy,
                strerror(errno));
}

// Returns 0 when every option was taken, else the code of the one that stopped the parsing;
// getopt_long gives '?' for an unknown option or a missing argument. Text options are stored as
// pointers into argv, which must therefore outlive the settings. An option given twice keeps its
// last value.
int parse_command_line(int argc, char **argv, BridgeSettings &settings,
                       ApplyPriority apply_priority) {
    option long_options[MAX_LONG_OPTIONS];
    gather_long_options(*settings.variant, long_options);
    const pid_t own_pid = getpid();
    optind = 0; // full reset, so the parser can run more than once in a process
    // -p applies once the options are read, so that its report knows whether
    // --stats=json reserved standard output, wherever that option stands.
    const char *priorities[8];
    int priority_count = 0;
    // Runs before each return of this function, so a -p read before a refused option still takes
    // effect. The stored ones are applied in command-line order, which lets the last of them win.
    const auto apply_priorities = [&] {
        for (int i = 0; i < priority_count; ++i)
            apply_priority(priorities[i], own_pid, settings.stats);
    };
    int option;
    while ((option = getopt_long(argc, argv, "M:F:h:p:c:m:j:d:o:r:s:f:", long_options, nullptr)) !=
           -1) {
        switch (option) {
        case OPTION_HELP:
            settings.help = 1;
            break;
        case OPTION_GROUP:
            settings.multicast_options.group = optarg;
            break;
        case OPTION_SOURCE:
            settings.multicast_options.source = optarg;
            break;
        case OPTION_INTERFACE:
            settings.multicast_options.interface_name = optarg;
            break;
        case OPTION_TTL:
            settings.multicast_options.ttl = optarg;
            break;
        case OPTION_FROM:
            settings.sender_options.from = optarg;
            break;
        case OPTION_BIND:
            settings.sender_options.bind = optarg;
            break;
        case OPTION_RCVBUF:
            settings.socket_options.receive_buffer = optarg;
            break;
        case OPTION_DSCP:
            settings.socket_options.dscp = optarg;
            break;
        case OPTION_ANALYZE_ONLY:
            settings.analyze_only = 1;
            break;
        case OPTION_TS_HEALTH:
            settings.ts_health = 1;
            break;
        case OPTION_PID_TIMEOUT:
            settings.pid_timeout = optarg;
            break;
        case OPTION_PCR_INTERVAL:
            settings.pcr_interval = optarg;
            break;
        case OPTION_SRT:
            settings.srt_option = optarg;
            break;
        case OPTION_SRT_PASSPHRASE_FILE:
            settings.srt_passphrase_path = optarg;
            break;
        case 'M':
            settings.read_size = parse_number(optarg);
            break;
        case 'F':
            settings.fec_count = parse_number(optarg);
            break;
        // -h takes a number for the offload; the usage text is reached by --help alone.
        case 'h':
            settings.offload_source = parse_number(optarg);
            break;
        case 'p':
            // The array holds eight. A further -p is applied on the spot, with the statistics
            // format as read up to that point.
            if (priority_count < 8)
                priorities[priority_count++] = optarg;
            else
                apply_priority(optarg, own_pid, settings.stats);
            break;
        case 'c':
            settings.crc_mode = parse_number(optarg);
            break;
        // The meaning of -m depends on the program, so the variant converts the argument and
        // writes it to its own field of the settings.
        case 'm':
            settings.variant->take_m(settings, optarg);
            break;
        // Needs its own case: without one, the option would fall to the default branch, which
        // stops the parsing for a code that nobody takes.
        case 'j':
            break;
        case 'd':
            settings.device_path = optarg;
            break;
        case 'o':
            settings.pattern_path = optarg;
            break;
        case 'r':
            settings.rtp = 1;
            settings.port = parse_number(optarg);
            break;
        case 's':
            settings.port = parse_number(optarg);
            break;
        case 'f':
            settings.source_path = optarg;
            break;
        case OPTION_METRICS_FILE:
            settings.metrics_path = optarg;
            break;
        case OPTION_STATS:
            if (strcmp(optarg, "json") == 0) {
                settings.stats = StatsFormat::json;
            } else if (strcmp(optarg, "text") == 0) {
                settings.stats = StatsFormat::text;
            } else {
                fprintf(stderr, "%s: --stats takes json or text, not '%s'\n", argv[0], optarg);
                apply_priorities();
                return '?';
            }
            break;
        default:
            // The second path's options have their codes outside this switch. What that function
            // does not take either, '?' included, is returned as the bad option.
            if (take_second_path_option(settings.second_path_options, option, optarg))
                break;
            apply_priorities();
            return option;
        }
    }
    apply_priorities();
    return 0;
}

// The common lines and the variant's are interleaved in a fixed order. The variant's strings go
// through fputs, so a percent sign in them prints as it stands, and each must bring its own
// newlines.
void print_usage(const BridgeSettings &settings, const char *program_name, FILE *stream) {
    const BridgeVariant &variant = *settings.variant;
    fprintf(stream,
            "Usage: %s [-d devname] [-s|-r portno] [-f sourcefile] [-j jittercomp] [-c on/off]\n",
            program_name);
    fprintf(stream, "\t-d devname : use destdev <devname> in stead of %s\n",
            variant.default_device);
    fputs(variant.usage_ports, stream);
    fputs("\t-f sourcefile : Read raw data from file <sourcefile>\n", stream);
    fputs(variant.usage_offload, stream);
    fputs("\t-M bytes : Read <bytes> at a time from the source file (default 8192)\n"
          "\t-o patternfile : Write the test pattern to <patternfile> and print its CRC-16\n"
          "\t-p prio[:policy] : Set the scheduling priority (and policy) of the process\n"
          "\t-c number : CRC mode handed to the driver (default 1)\n"
          "\t-j jittercomp : Accepted and ignored\n",
          stream);
    fputs(variant.usage_multicast, stream);
    fputs("\t--stats=json : statistics as one JSON object per line (text: the display)\n"
          "\t--metrics-file=PATH : also keep the statistics in file <PATH>\n"
          "\t    (Prometheus text format, replaced at every poll)\n"
          "\t--help : Show this text and exit\n",
          stream);
    fputs(variant.usage_end, stream);
}

// The order of the steps decides which mode wins when several are asked for: the pattern, then
// SRT, the source file, the offload and last the UDP receiver. The chosen mode's result is
// returned unchanged.
int run_bridge(int argc, char **argv, const BridgeVariant &variant) {
    BridgeSettings settings(variant);
    const int bad_option = parse_command_line(argc, argv, settings);
    if (bad_option != 0) {
        fprintf(stderr, "Unknown option '%c'\n", bad_option);
        print_usage(settings, argv[0]);
        return 1;
    }
    if (settings.help != 0) {
        print_usage(settings, argv[0], stdout);
        return 0;
    }
    // For example, 70000 becomes 70000 - 65536 = 4464. An absent port, -1, becomes 65535 here, so
    // whether one was given has to be read from settings.port.
    NetworkPath &first = settings.paths[0];
    // The port travels as 16 bits: values above 65535 wrap.
    first.port = static_cast<uint16_t>(settings.port);
    // The multicast options go first because the sender check is handed the group from that
    // record. The first refusal skips the remaining checks.
    if (!resolve_multicast_options(settings.multicast_options, first.multicast, stderr) ||
        !resolve_sender_options(settings.sender_options, first.multicast.group, first.sender,
                                stderr) ||
        !resolve_socket_options(settings.socket_options, first.tuning, stderr))
        return 1;
    // Returns ahead of the variant's checks and the board start, as the pattern goes to a plain
    // path.
    if (settings.pattern_path != nullptr)
        return write_test_pattern(settings.pattern_path);
    // The read size matters to -f alone, so a negative one is let through in the other modes.
    if (settings.source_path != nullptr && settings.read_size < 0) {
        fprintf(stderr, "Read size %d is negative: give -M 0 or more\n", settings.read_size);
        return 1;
    }
    // Zero or more ends the run with that result and only a negative value goes on, so a test for
    // non-zero would be wrong here. The same holds for settle_srt and the offload below.
    const int refused = variant.settle(settings, argv[0]);
    if (refused >= 0)
        return refused;
    if (const int srt_refused = settle_srt(settings); srt_refused >= 0)
        return srt_refused;
    // Checked before fpgalib_init, so that a refusal ends the run with the board not yet started.
    if (settings.metrics_path != nullptr && !metrics_directory_trusted(settings.metrics_path))
        return 1;
    // Without a device there is no board to start.
    if (settings.analyze_only == 0)
        fpgalib_init(1);
    if (settings.srt_option != nullptr)
        return receive_srt(settings);
    if (settings.source_path != nullptr)
        return feed_file(settings);
    // Keeps the same 16 bits in a signed type: port 40000 is handed on as -25536.
    const auto port = static_cast<int16_t>(first.port);
    const int offloaded = variant.offload(settings, port);
    if (offloaded >= 0)
        return offloaded;
    // Tests the number as parsed, not the wrapped one, so a command line without -s or -r, still
    // at -1, gets the usage text and status 1. It stands after the offload, which may need no
    // port.
    if (settings.port <= 0) {
        print_usage(settings, argv[0]);
        return 1;
    }
    return receive_udp(settings);
}
