// Option parsing, the usage text and the dispatch to exactly one mode.
#include "feeder_options.h"

#include "bridge.h"
#include "fpgalib.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sched.h>
#include <unistd.h>

const char *tsdma_device_path = DEFAULT_TSDMA_DEVICE;
int32_t tsdma_crc_mode = 1;

namespace {
int32_t to_number(const char *text) {
    return static_cast<int32_t>(strtol(text, nullptr, 10));
}

// Long options have no short form: their values lie beyond every character.
enum LongOption {
    OPTION_GROUP = 0x100,
    OPTION_SOURCE,
    OPTION_INTERFACE,
    OPTION_TTL,
};

const struct option LONG_OPTIONS[] = {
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
        printf("Setting prio to %d for policy %d\n", priority, policy);
    else
        fprintf(stderr, "Failed to set prio to %d policy %d: %s\n", priority, policy,
                strerror(errno));
}

int parse_feeder_options(int argc, char **argv, FeederOptions &options,
                         void (*apply_priority)(const char *, pid_t)) {
    const pid_t own_pid = getpid();
    optind = 0; // full reset, so the parser can run more than once in a process
    int option;
    while ((option = getopt_long(argc, argv, "M:F:h:p:c:m:j:d:o:r:s:f:", LONG_OPTIONS, nullptr)) !=
           -1) {
        switch (option) {
        case OPTION_GROUP:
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
            apply_priority(optarg, own_pid);
            break;
        case 'c':
            tsdma_crc_mode = to_number(optarg);
            break;
        case 'm':
#ifdef BRIDGE_MONITOR
            options.destination = inet_addr(optarg);
#else
            options.option_m = to_number(optarg);
#endif
            break;
        case 'j':
            break;
        case 'd':
            tsdma_device_path = optarg;
            break;
        case 'o':
            options.pattern_path = optarg;
            break;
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
        default:
            return option;
        }
    }
    return 0;
}

void print_usage(const char *program_name) {
    fprintf(stderr,
            "Usage: %s [-d devname] [-s|-r portno] [-f sourcefile] [-j jittercomp] [-c on/off]\n",
            program_name);
    fprintf(stderr, "\t-d devname : use destdev <devname> in stead of %s\n", DEFAULT_TSDMA_DEVICE);
#ifdef BRIDGE_MONITOR
    fputs("\t-s portno : Redirect monitor data to UDP socket <portno>\n", stderr);
    fputs("\t-r portno : Redirect monitor RTP data to UDP socket <portno>\n", stderr);
    fputs("\t-h monsrc : Read from monitor source <monsrc>\n", stderr);
#else
    fputs("\t-s portno : Read raw data from UDP socket <portno>\n", stderr);
    fputs("\t-r portno : Read RTP data from UDP socket <portno>\n", stderr);
#endif
    fputs("\t-f sourcefile : Read raw data from file <sourcefile>\n", stderr);
#ifdef BRIDGE_MONITOR
    fputs("\t--ttl=N : TTL of the monitor stream (multicast or unicast -m)\n", stderr);
    fputs("\t--interface=NAME : send the monitor stream out of interface <NAME>\n", stderr);
#else
    fputs("\t--group=ADDR : join multicast group <ADDR> on the receive sockets (-s, -r, -h)\n",
          stderr);
    fputs("\t--source=ADDR : receive the group only from source <ADDR> (source-specific)\n",
          stderr);
    fputs("\t--interface=NAME : join the group on interface <NAME>\n", stderr);
#endif
}

int run_bridge(int argc, char **argv) {
    FeederOptions options;
    const int bad_option = parse_feeder_options(argc, argv, options);
    if (bad_option != 0) {
        fprintf(stderr, "Unknown option '%c'\n", bad_option);
        print_usage(argv[0]);
        return 1;
    }
    if (!resolve_multicast_options(options.multicast, multicast_settings, stderr))
        return 1;
    if (options.pattern_path != nullptr)
        return write_test_pattern(options.pattern_path);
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
    if (options.offload_source != 0)
        return run_socket_offload(port, options.rtp, options.offload_source, options.option_m,
                                  options.fec_count);
#endif
    if (options.port <= 0) {
        print_usage(argv[0]);
        return 1;
    }
    return receive_udp(port, options.rtp);
}
