// Option parsing, the usage text and the dispatch to exactly one mode.
#include "feeder_options.h"

#include "board_number.h"
#include "bridge.h"
#include "fpgalib.h"
#include "stats_display.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sched.h>
#include <unistd.h>

// Options land in two places: most in the caller's FeederOptions, but the device path, the CRC
// mode and the stats format in globals. run_bridge parses first, then checks combinations,
// initialises the FPGA library and enters the first mode whose condition holds. The globals keep
// their values between parses, so a second parse in the same process starts from what the first
// one left.
const char *tsdma_device_path = DEFAULT_TSDMA_DEVICE;
int32_t tsdma_crc_mode = 1;

namespace {
// Reads decimal only. With no end pointer passed, callers can't tell where reading stopped, and
// text after the number goes unreported.
int32_t to_number(const char *text) {
    return board_strtol(text, nullptr, 10);
}

// Long options return codes above any single-letter option.
enum LongOption {
    // 0x100 is the first value past the range of a single byte, so no option letter, nor the '?'
    // of getopt_long, can collide with these codes.
    OPTION_STATS = 0x100,
    OPTION_HELP,
    OPTION_GROUP,
    OPTION_SOURCE,
    OPTION_INTERFACE,
    OPTION_TTL,
};

// The build decides which names are accepted: --ttl when sending, --group and --source when
// receiving. A name left out here makes getopt_long return '?', although the switch below has a
// case for its code in both builds. The all-zero entry ends the table.
const struct option LONG_OPTIONS[] = {
    {"stats", required_argument, nullptr, OPTION_STATS},
    {"help", no_argument, nullptr, OPTION_HELP},
#ifdef BRIDGE_MONITOR
    {"ttl", required_argument, nullptr, OPTION_TTL},
#else
    {"group", required_argument, nullptr, OPTION_GROUP},
    {"source", required_argument, nullptr, OPTION_SOURCE},
#endif
    {"interface", required_argument, nullptr, OPTION_INTERFACE},
    {nullptr, 0, nullptr, 0},
};
} // namespace

// Takes "prio" or "prio:policy": "50:1" asks for priority 50 under policy 1, while "50" keeps the
// policy the process already has. A refusal by the system is only reported, and the program goes
// on with its old scheduling.
void apply_priority_option(const char *argument, pid_t pid) {
    int policy;
    const char *colon = strchr(argument, ':');
    if (colon != nullptr)
        policy = to_number(colon + 1);
    else
        policy = sched_getscheduler(pid);
    // strtol stops at the colon, so the whole argument reads as the priority.
    const int priority = to_number(argument);
    sched_param param{};
    param.sched_priority = priority;
    if (sched_setscheduler(pid, policy, &param) == 0)
        // Under --stats=json standard output carries JSON only.
        fprintf(stats_json ? stderr : stdout, "Setting prio to %d for policy %d\n", priority,
                policy);
    else
        fprintf(stderr, "Failed to set prio to %d policy %d: %s\n", priority, policy,
                strerror(errno));
}

// Returns 0 once all options are read, otherwise the code that stopped the parse. Text options are
// stored as pointers into `argv`, which must therefore outlive `options`. When an option is
// repeated, the later value replaces the earlier one.
int parse_feeder_options(int argc, char **argv, FeederOptions &options,
                         void (*apply_priority)(const char *, pid_t)) {
    const pid_t own_pid = getpid();
    optind = 0; // full reset, so the parser can run more than once in a process
    // -p applies once the options are read, so that its report knows whether
    // --stats=json reserved standard output, wherever that option stands.
    const char *priorities[8];
    int priority_count = 0;
    // Called on every way out, so priorities read before a bad option still take effect. They run
    // in the order given, which lets the last one stand.
    const auto apply_priorities = [&] {
        for (int i = 0; i < priority_count; ++i)
            apply_priority(priorities[i], own_pid);
    };
    int option;
    // Each letter here takes an argument, including -h, so help is reachable only as --help.
    while ((option = getopt_long(argc, argv, "M:F:h:p:c:m:j:d:o:r:s:f:", LONG_OPTIONS, nullptr)) !=
           -1) {
        switch (option) {
        case OPTION_HELP:
            options.help = 1;
            break;
        case OPTION_GROUP:
            // The multicast options stay as text here; run_bridge has them checked and converted
            // together after the parse.
            options.multicast.group = optarg;
            break;
        case OPTION_SOURCE:
            options.multicast.source = optarg;
            break;
        case OPTION_INTERFACE:
            options.multicast.interface_name = optarg;
            break;
        case OPTION_TTL:
            options.multicast.ttl = optarg;
            break;
        case 'M':
            options.read_size = to_number(optarg);
            break;
        case 'F':
            options.fec_count = to_number(optarg);
            break;
        case 'h':
            options.offload_source = to_number(optarg);
            break;
        case 'p':
            // The test keeps the write inside the array; a ninth -p is applied at once instead of
            // being stored.
            if (priority_count < 8)
                priorities[priority_count++] = optarg;
            else
                apply_priority(optarg, own_pid);
            break;
        case 'c':
            tsdma_crc_mode = to_number(optarg);
            break;
        case 'm':
#ifdef BRIDGE_MONITOR
            // inet_addr gives the address in network byte order; run_bridge takes 0 to mean that
            // no destination was given.
            options.destination = inet_addr(optarg);
#else
            options.option_m = to_number(optarg);
#endif
            break;
        // Without this case -j would reach the default branch and end the parse as an error.
        case 'j':
            break;
        case 'd':
            tsdma_device_path = optarg;
            break;
        case 'o':
            options.pattern_path = optarg;
            break;
        // -r and -s fill the same port field; -r additionally marks the stream as RTP.
        case 'r':
            options.rtp = 1;
            options.port = to_number(optarg);
            break;
        case 's':
            options.port = to_number(optarg);
            break;
        case 'f':
            options.source_path = optarg;
            break;
        case OPTION_STATS:
            if (strcmp(optarg, "json") == 0) {
                stats_json = true;
            } else if (strcmp(optarg, "text") == 0) {
                stats_json = false;
            } else {
                fprintf(stderr, "%s: --stats takes json or text, not '%s'\n", argv[0], optarg);
                apply_priorities();
                // The same code getopt_long gives for an unknown option, so the caller prints the
                // usage and fails in the same way.
                return '?';
            }
            break;
        default:
            apply_priorities();
            return option;
        }
    }
    apply_priorities();
    return 0;
}

// The build conditions here mirror those of LONG_OPTIONS and the -m case. A new option needs its
// line here as well as its table entry or letter and its case.
void print_usage(const char *program_name, FILE *stream) {
    fprintf(stream,
            "Usage: %s [-d devname] [-s|-r portno] [-f sourcefile] [-j jittercomp] [-c on/off]\n",
            program_name);
    fprintf(stream, "\t-d devname : use destdev <devname> in stead of %s\n", DEFAULT_TSDMA_DEVICE);
#ifdef BRIDGE_MONITOR
    fputs("\t-s portno : Redirect monitor data to UDP socket <portno>\n", stream);
    fputs("\t-r portno : Redirect monitor RTP data to UDP socket <portno>\n", stream);
    fputs("\t-h monsrc : Read from monitor source <monsrc>\n", stream);
#else
    fputs("\t-s portno : Read raw data from UDP socket <portno>\n", stream);
    fputs("\t-r portno : Read RTP data from UDP socket <portno>\n", stream);
#endif
    fputs("\t-f sourcefile : Read raw data from file <sourcefile>\n", stream);
#ifdef BRIDGE_MONITOR
    fputs("\t-m destip : Send the monitor stream to IPv4 address <destip>\n", stream);
    fputs("\t-F count : Also send <count> FEC streams (0 to 2, to port+2 and port+4)\n", stream);
#else
    fputs("\t-h source : Hand the sockets to the driver as input <source> and show its "
          "statistics\n",
          stream);
    fputs("\t-F count : With -h, also hand <count> FEC sockets (0 to 2, port+2 and port+4)\n",
          stream);
    fputs("\t-m value : With -h, option value handed to the driver (default 16)\n", stream);
#endif
    fputs("\t-M bytes : Read <bytes> at a time from the source file (default 8192)\n", stream);
    fputs("\t-o patternfile : Write the test pattern to <patternfile> and print its CRC-16\n",
          stream);
    fputs("\t-p prio[:policy] : Set the scheduling priority (and policy) of the process\n", stream);
    fputs("\t-c number : CRC mode handed to the driver (default 1)\n", stream);
    fputs("\t-j jittercomp : Accepted and ignored\n", stream);
#ifdef BRIDGE_MONITOR
    fputs("\t--ttl=N : TTL of the monitor stream (multicast or unicast -m)\n", stream);
    fputs("\t--interface=NAME : send the monitor stream out of interface <NAME>\n", stream);
#else
    fputs("\t--group=ADDR : join multicast group <ADDR> on the receive sockets (-s, -r, -h)\n",
          stream);
    fputs("\t--source=ADDR : receive the group only from source <ADDR> (source-specific)\n",
          stream);
    fputs("\t--interface=NAME : join the group on interface <NAME>\n", stream);
#endif
    fputs("\t--stats=json : driver statistics as one JSON object per line (text: the display)\n",
          stream);
    fputs("\t--help : Show this text and exit\n", stream);
#ifndef BRIDGE_MONITOR
    fputs("Ctrl-C ends -s/-r after the next datagram arrives; Ctrl-C twice stops at once.\n",
          stream);
#endif
}

// Returns 1 for a refused command line, 0 after --help, and otherwise the result of the mode it
// ran. The order of the tests sets the precedence: -o wins over -f, and -f over the network modes.
int run_bridge(int argc, char **argv) {
    FeederOptions options;
    const int bad_option = parse_feeder_options(argc, argv, options);
    if (bad_option != 0) {
        fprintf(stderr, "Unknown option '%c'\n", bad_option);
        print_usage(argv[0]);
        return 1;
    }
    // Tested before the other checks, so --help works even beside multicast options that would be
    // refused.
    if (options.help != 0) {
        print_usage(argv[0], stdout);
        return 0;
    }
    // Fills the global multicast_settings, so it has to come before any mode starts.
    if (!resolve_multicast_options(options.multicast, multicast_settings, stderr))
        return 1;
    if (options.pattern_path != nullptr)
        return write_test_pattern(options.pattern_path);
    // -M matters only with -f, so a negative size is let through without a source file; 0 is
    // accepted.
    if (options.source_path != nullptr && options.read_size < 0) {
        fprintf(stderr, "Read size %d is negative: give -M 0 or more\n", options.read_size);
        return 1;
    }
#ifdef BRIDGE_MONITOR
    // The monitor device only sends: there is nothing to feed into it, and
    // the ports name where its stream goes, which needs an address.
    if (options.source_path != nullptr) {
        fprintf(stderr, "Cannot feed %s: the monitor device %s only sends (use tsfeed -f)\n",
                options.source_path, tsdma_device_path);
        return 1;
    }
    if (options.destination == 0 && options.port > 0) {
        fprintf(stderr, "-s/-r %d: give the destination address with -m\n", options.port);
        print_usage(argv[0]);
        return 1;
    }
#endif
    // Comes after the checks above, so those refusals, --help and -o all return without
    // initialising the library.
    fpgalib_init(1);
    if (options.source_path != nullptr)
        return feed_file(options.source_path, options.read_size);
    // The port travels as 16 bits: values above 65535 wrap.
    const auto port = static_cast<int16_t>(options.port);
#ifdef BRIDGE_MONITOR
    if (options.destination != 0)
        return run_monitor_offload(port, options.rtp, options.offload_source, options.destination,
                                   options.fec_count);
#else
    // A nonzero -h source selects the driver's own reception; 0 leaves the datagrams to
    // receive_udp.
    if (options.offload_source != 0)
        return run_socket_offload(port, options.rtp, options.offload_source, options.option_m,
                                  options.fec_count);
#endif
    // Reached when no other mode was chosen: without a positive port there is nothing to receive
    // from, so the usage is shown.
    if (options.port <= 0) {
        print_usage(argv[0]);
        return 1;
    }
    return receive_udp(port, options.rtp);
}
