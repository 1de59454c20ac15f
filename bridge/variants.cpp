// The two programs built from the bridge: tsfeed feeds the input device,
// tsmonitor sends the monitor stream. Every difference between them is here.
#include "bridge.h"
#include "bridge_variant.h"
#include "command_line.h"
#include "second_path.h"

#include "board_number.h"

#include <arpa/inet.h>
#include <cstdio>

// Only the variant's address is kept, so the variant must outlive the settings; the two at the end
// of this file have static storage and do. The device path starts as the variant's default.
BridgeSettings::BridgeSettings(const BridgeVariant &of)
    : variant(&of), device_path(of.default_device) {}

namespace {

// getopt_long reads this table up to the all-zero entry, so new options go before it. As the flag
// is null, it returns the OPTION_ value of the entry it matched.
const option FEED_LONG_OPTIONS[] = {
    {"group", required_argument, nullptr, OPTION_GROUP},
    {"source", required_argument, nullptr, OPTION_SOURCE},
    {"from", required_argument, nullptr, OPTION_FROM},
    {"bind", required_argument, nullptr, OPTION_BIND},
    {"second-port", required_argument, nullptr, OPTION_SECOND_PORT},
    {"second-group", required_argument, nullptr, OPTION_SECOND_GROUP},
    {"second-source", required_argument, nullptr, OPTION_SECOND_SOURCE},
    {"second-interface", required_argument, nullptr, OPTION_SECOND_INTERFACE},
    {"second-from", required_argument, nullptr, OPTION_SECOND_FROM},
    {"path-skew", required_argument, nullptr, OPTION_PATH_SKEW},
    {"rcvbuf", required_argument, nullptr, OPTION_RCVBUF},
    {"analyze-only", no_argument, nullptr, OPTION_ANALYZE_ONLY},
    {"ts-health", no_argument, nullptr, OPTION_TS_HEALTH},
    {"pid-timeout", required_argument, nullptr, OPTION_PID_TIMEOUT},
    {"pcr-interval", required_argument, nullptr, OPTION_PCR_INTERVAL},
    {"srt", required_argument, nullptr, OPTION_SRT},
    {"srt-passphrase-file", required_argument, nullptr, OPTION_SRT_PASSPHRASE_FILE},
    {nullptr, 0, nullptr, 0},
};

// The -m option differs between the programs: here it is a number for the driver, in
// take_destination it is an address.
void take_option_value(BridgeSettings &settings, const char *argument) {
    settings.option_m = parse_number(argument);
}

// A limit of the analysis in milliseconds, from `low` to 60 s.
bool take_limit(const char *text, const char *option, long low, int32_t &limit) {
    // An option that was not given leaves the limit at the value it already has.
    if (text == nullptr)
        return true;
    long number = 0;
    // The upper bound is written again in the message, so the two have to change together.
    if (!parse_decimal_in_range(text, low, 60000, number)) {
        fprintf(stderr, "--%s %s: give milliseconds from %ld to 60000\n", option, text, low);
        return false;
    }
    // The check above keeps the number within 60000, so narrowing it to 32 bits loses nothing.
    limit = static_cast<int32_t>(number);
    return true;
}

// The second path's options and the analysis's are checked, and converted,
// before anything opens.
int settle_feed(BridgeSettings &settings, const char *) {
    // The checks stop at the first that fails, so later ones neither run nor report. Each limit
    // arrives as text and leaves as a number in its _ms field; with a lower bound of 1, a timeout
    // or interval of 0 is refused.
    if (!resolve_second_path(settings, stderr) ||
        !take_limit(settings.pid_timeout, "pid-timeout", 1, settings.pid_timeout_ms) ||
        !take_limit(settings.pcr_interval, "pcr-interval", 1, settings.pcr_interval_ms))
        return 1;
    // The driver receives the offload's stream itself: user space never sees it.
    const bool has_input = settings.source_path != nullptr || settings.port > 0;
    // The analysis runs on what user space reads, so it needs a file or a port above 0, and an
    // offload source rules it out even when a port is given.
    if (settings.analyze_only != 0 && (settings.offload_source != 0 || !has_input)) {
        fputs("--analyze-only: give a file (-f) or a port to receive on (-s, -r), without -h\n",
              stderr);
        return 1;
    }
    // Here -1 means that nothing was refused, as against the 1 that follows a message.
    return -1;
}

// Returns -1 when no offload was asked for, a source of 0 counting as none; otherwise the result
// is that of run_socket_offload.
int offload_to_driver(const BridgeSettings &settings, int16_t port) {
    if (settings.offload_source == 0)
        return -1;
    return run_socket_offload(settings, port);
}

// The --rcvbuf entry is here so that refuse_feeding can explain the refusal; without it
// getopt_long would report an unrecognized option.
const option MONITOR_LONG_OPTIONS[] = {
    {"ttl", required_argument, nullptr, OPTION_TTL},
    {"dscp", required_argument, nullptr, OPTION_DSCP},
    {"rcvbuf", required_argument, nullptr, OPTION_RCVBUF},
    {nullptr, 0, nullptr, 0},
};

// A text that is no address is kept for the refusal: read as the C library
// reads it, it would name 255.255.255.255 or another host.
void take_destination(BridgeSettings &settings, const char *argument) {
    // Cleared first so that the last -m decides: a good address after a bad one takes the refusal
    // back.
    settings.bad_destination = nullptr;
    if (!parse_dotted_quad(argument, settings.destination)) {
        // Zero means no destination to the checks below, so an address from an earlier -m does not
        // stay in force beside a bad later one. The argument is kept by pointer, so its text has
        // to live until refuse_feeding prints it.
        settings.destination = 0;
        settings.bad_destination = argument;
    }
}

// The monitor device only sends: there is nothing to feed into it, and the
// ports name where its stream goes, which needs an address.
int refuse_feeding(BridgeSettings &settings, const char *program) {
    // This comes first because a bad address also leaves the destination at 0, and the port check
    // further down would then ask for an -m that was in fact given.
    if (settings.bad_destination != nullptr) {
        fprintf(stderr, "-m %s: not an IPv4 address\n", settings.bad_destination);
        return 1;
    }
    // The system refuses TTL 0 for unicast, but only once the sockets are open.
    if (settings.destination != 0 && !is_multicast_address(settings.destination) &&
        settings.paths[0].multicast.ttl == 0) {
        // Only unicast gets here: for multicast, TTL 0 is valid and keeps the datagrams on the
        // sending host. inet_ntoa returns a static buffer, which the next call overwrites, so its
        // text is printed at once.
        in_addr destination{};
        destination.s_addr = settings.destination;
        fprintf(stderr, "--ttl 0: a unicast destination (-m %s) takes a TTL from 1 to 255\n",
                inet_ntoa(destination));
        return 1;
    }
    // Refused rather than ignored: an operator who sets it expects it to act.
    if (settings.socket_options.receive_buffer != nullptr) {
        fprintf(stderr, "--rcvbuf %s: the monitor's sockets only send, they receive nothing\n",
                settings.socket_options.receive_buffer);
        return 1;
    }
    if (settings.source_path != nullptr) {
        fprintf(stderr, "Cannot feed %s: the monitor device %s only sends (use tsfeed -f)\n",
                settings.source_path, settings.device_path);
        return 1;
    }
    // A port alone names no host. Once this check has passed, a destination of 0 implies that no
    // port above 0 was given either.
    if (settings.destination == 0 && settings.port > 0) {
        fprintf(stderr, "-s/-r %d: give the destination address with -m\n", settings.port);
        print_usage(settings, program);
        return 1;
    }
    return -1;
}

// The destination decides here, not the port: with an address and no port, run_monitor_offload is
// still called and gets the port as it is.
int offload_monitor(const BridgeSettings &settings, int16_t port) {
    if (settings.destination == 0)
        return -1;
    return run_monitor_offload(settings, port);
}

} // namespace

// The fields are filled by position, so their order has to follow BridgeVariant. Neighbouring
// string literals join into one text and only a comma ends a field: there are four usage texts
// here, and two of them swapped would still compile. The callbacks have internal linkage, so other
// source files reach them through this table.
const BridgeVariant FEED_VARIANT = {
    "/dev/tsdma0",
    false,
    FEED_LONG_OPTIONS,
    take_option_value,
    "\t-s portno : Read raw data from UDP socket <portno>\n"
    "\t-r portno : Read RTP data from UDP socket <portno>\n",
    "\t-h source : Hand the sockets to the driver as input <source> and show its statistics\n"
    "\t-F count : With -h, also hand <count> FEC sockets (0 to 2, port+2 and port+4)\n"
    "\t-m value : With -h, option value handed to the driver (default 16)\n",
    "\t--group=ADDR : join multicast group <ADDR> on the receive sockets (-s, -r, -h)\n"
    "\t--source=ADDR : receive the group only from source <ADDR> (source-specific)\n"
    "\t--interface=NAME : join the group on interface <NAME>\n"
    "\t--from=ADDR[:PORT] : receive only from sender <ADDR> (and its port <PORT>) (-s, -r, -h)\n"
    "\t--bind=ADDR : receive on local address <ADDR> only instead of every address\n"
    "\t--second-port=PORT : with -r, also receive the stream on <PORT>, merged by sequence number\n"
    "\t--second-group=ADDR, --second-source=ADDR, --second-interface=NAME : the second path's\n"
    "\t    multicast group, source and interface (as --group, --source and --interface)\n"
    "\t--second-from=ADDR[:PORT] : take the second path only from sender <ADDR>[:<PORT>]\n"
    "\t--path-skew=MS : how long a packet waits for the other path (0 to 1000, default 50)\n"
    "\t--rcvbuf=BYTES : receive buffer of every receive socket (4096 to 268435456; default\n"
    "\t    512 KiB), forced past net.core.rmem_max where permitted; a warning when less is "
    "granted\n"
    "\t--ts-health : with -f, -s, -r or --srt, analyse the stream written (ETSI TR 101 290\n"
    "\t    priority 1 and 2) and show the counts at the end; --stats=json and --metrics-file\n"
    "\t    imply it\n"
    "\t--analyze-only : analyse the stream of -f, -s or -r without a device or the FPGA\n"
    "\t--pid-timeout=MS : a PID that a PMT lists is missing after <MS> (default 5000)\n"
    "\t--pcr-interval=MS : the most between two PCRs of a PID (default 100; 40 the older)\n"
    "\t--srt=URL : receive SRT: srt://:PORT (listener), srt://HOST:PORT (caller), keys\n"
    "\t    mode=listener|caller|rendezvous, latency=MS (default 120), streamid=ID,\n"
    "\t    pbkeylen=0|16|24|32, rcvbuf=BYTES; --bind and (listener) --from apply\n"
    "\t--srt-passphrase-file=FILE : with --srt, encrypt with the passphrase in <FILE> (10 to 79\n"
    "\t    characters; the file readable by its owner only)\n",
    "Ctrl-C ends -s/-r after the next datagram arrives, within a second when none comes;\n"
    "Ctrl-C twice stops at once.\n",
    settle_feed,
    offload_to_driver,
};

// Laid out as FEED_VARIANT, with the monitor's own callbacks. The TTL ranges in the text repeat
// what refuse_feeding enforces, 0 for multicast only, so a change to one needs the other.
const BridgeVariant MONITOR_VARIANT = {
    "/dev/tsdma2",
    true,
    MONITOR_LONG_OPTIONS,
    take_destination,
    "\t-s portno : Redirect monitor data to UDP socket <portno>\n"
    "\t-r portno : Redirect monitor RTP data to UDP socket <portno>\n"
    "\t-h monsrc : Read from monitor source <monsrc>\n",
    "\t-m destip : Send the monitor stream to IPv4 address <destip>\n"
    "\t-F count : Also send <count> FEC streams (0 to 2, to port+2 and port+4)\n",
    "\t--ttl=N : TTL of the monitor stream (multicast -m: 0 to 255, unicast: 1 to 255)\n"
    "\t--interface=NAME : send the monitor stream out of interface <NAME>\n"
    "\t--dscp=N : mark the monitor stream and its FEC with DSCP <N> (0 to 63, or a class name:\n"
    "\t    EF, AF11 to AF43, CS0 to CS7)\n",
    "-f is refused: the monitor device only sends (tsfeed -f feeds a file).\n"
    "--rcvbuf is refused: the monitor's sockets receive nothing.\n",
    refuse_feeding,
    offload_monitor,
};
