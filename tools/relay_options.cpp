/*
 * Turns the command line into a RelaySettings and refuses settings that do not fit together. A
 * table gives getopt_long the long names and their codes, and a loop hands each value to a small
 * parser that reports success as a bool. The first refusal ends the loop, and one common message
 * then names the option and what it accepts. Rules that span several options are checked only
 * after the loop, because the options may come in any order. Values are stored as they are read,
 * so after a nonzero result the settings may be half filled.
 */
#include "relay_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <string>

// This is a printf format and not plain text: the one %s takes the program's name, and a literal
// per cent sign has to be written twice. A single one added in a new line of help would be read as
// a conversion with no argument behind it.
const char RELAY_USAGE[] =
    "Usage: %s --in PORT --out [ADDR:]PORT [options]\n"
    "  --in PORT            receive media on PORT (FEC on PORT+2, PORT+4 with --fec)\n"
    "  --out [ADDR:]PORT    send to ADDR:PORT (default address 127.0.0.1)\n"
    "  --bind ADDR          receive and send on ADDR (default 127.0.0.1)\n"
    "  --group ADDR         join multicast group ADDR on the receive sockets\n"
    "  --ttl N              multicast TTL of what is sent (default 1)\n"
    "  --fec                also relay PORT+2 -> out+2 and PORT+4 -> out+4, unimpaired\n"
    "  --seed N             seed of every random choice (default 1)\n"
    "  --loss PCT           drop each media datagram with probability PCT %%\n"
    "  --drop-every N       drop the N-th, 2N-th, ... media datagram\n"
    "  --burst P_ENTER:P_LEAVE  Gilbert-Elliott loss: %% to enter / leave the bad state\n"
    "  --burst-max N        a burst ends after N datagrams at most (P_LEAVE may then be 0)\n"
    "  --duplicate PCT      send PCT %% of the media datagrams twice\n"
    "  --reorder PCT:K      hold PCT %% of the media datagrams back by K places\n"
    "  --delay MS           delay everything by MS milliseconds\n"
    "  --jitter MS          add 0..MS milliseconds to each media delay (order kept)\n"
    "  --record FILE        write the RTP payload of every media datagram as received\n"
    "  --log FILE           one line per action (drop SEQ, dup SEQ, move SEQ K), then a summary\n"
    "                       (counts, and the sequence number of the first datagram)\n"
    "  --idle-exit MS       end MS milliseconds after the last datagram (default 1000)\n"
    "  --max-seconds S      end after S seconds in any case (default 60)\n"
    "  --outage START:LEN   carry nothing from START for LEN ms after the first media datagram\n"
    "                       (logged as drops; may be given again)\n"
    "  --out-b [ADDR:]PORT  fan the media stream out to a second leg as well (no FEC)\n"
    "  --seed-b N, --loss-b PCT, --delay-b MS, --outage-b START:LEN, --log-b FILE\n"
    "                       the second leg's own seed, loss, delay, outages and log\n"
    "  --back               relay what the --out destination sends back to the sender of the\n"
    "                       media, from the --in port (unicast only)\n"
    "  --back-seed N, --back-loss PCT, --back-burst P_ENTER:P_LEAVE, --back-delay MS,\n"
    "  --back-log FILE      the way back's own seed (default 3), loss, bursts, delay and log\n"
    "  --queue-limit MIB    hold at most MIB MiB of datagrams waiting to be sent (default 64);\n"
    "                       beyond it a datagram is dropped, logged so and counted as overflow\n"
    "  --help               this text\n";

namespace {

// Accepts a number only if strtoul consumed the whole text: "12ms" stops at the m, so *end is not
// the terminator and the value is refused. strtoul would turn a negative number into a huge one,
// hence the test for a leading minus. It reports overflow only through errno, which therefore has
// to be cleared first. On failure `value` keeps what it held.
bool parse_count(const char *text, uint32_t max, uint32_t &value) {
    char *end = nullptr;
    errno = 0;
    const unsigned long parsed = strtoul(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || text[0] == '-' || parsed > max)
        return false;
    // The narrowing loses nothing, because `parsed` was compared with `max` in the wider type, and
    // `max` itself fits in 32 bits.
    value = static_cast<uint32_t>(parsed);
    return true;
}

// The limit leaves room for the FEC ports at +2 and +4: 65531 + 4 is 65535, the last port there
// is. Zero is refused here, which lets the rest of the parser use port 0 for "not given".
bool parse_port(const char *text, uint16_t &port) {
    uint32_t value = 0;
    if (!parse_count(text, 65535 - 4, value) || value == 0)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool parse_destination(const char *text, in_addr &address, uint16_t &port) {
    const std::string all(text);
    const size_t colon = all.rfind(':');
    if (colon == std::string::npos)
        return parse_port(text, port);
    return inet_aton(all.substr(0, colon).c_str(), &address) != 0 &&
           parse_port(all.substr(colon + 1).c_str(), port);
}

// Seeds use the full 64 bits, which parse_count cannot hold, but the whole-text, overflow and
// leading-minus tests are the same. Unlike parse_count it writes `seed` even when it returns
// false, so the caller must not go on with the settings after a refusal.
bool parse_seed(const char *text, uint64_t &seed) {
    char *end = nullptr;
    errno = 0;
    seed = strtoull(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && text[0] != '-';
}

// Appends instead of replacing, which is what lets the option be repeated: "500:200" adds a window
// of 200 ms that starts at 500 ms. The split is at the first colon, so a second one ends up in the
// length and makes parse_count refuse it. Both limits are 24 hours in milliseconds, the longest
// run that --max-seconds allows.
bool parse_outage(const char *text, std::vector<Outage> &outages) {
    const std::string all(text);
    const size_t colon = all.find(':');
    Outage outage{};
    if (colon == std::string::npos ||
        !parse_count(all.substr(0, colon).c_str(), 86400000, outage.start_ms) ||
        !parse_count(all.substr(colon + 1).c_str(), 86400000, outage.length_ms))
        return false;
    outages.push_back(outage);
    return true;
}

// The codes start at 1000 so that none can equal a character code such as the '?' that getopt_long
// returns for a mistake. A new option needs an entry here, in LONG_OPTIONS, in the parsing switch
// and in the usage text, and in accepted_values if its value can be refused.
enum LongOnly {
    OPT_IN = 1000,
    OPT_OUT,
    OPT_BIND,
    OPT_GROUP,
    OPT_TTL,
    OPT_FEC,
    OPT_SEED,
    OPT_LOSS,
    OPT_DROP_EVERY,
    OPT_BURST,
    OPT_BURST_MAX,
    OPT_DUPLICATE,
    OPT_REORDER,
    OPT_DELAY,
    OPT_JITTER,
    OPT_RECORD,
    OPT_LOG,
    OPT_IDLE_EXIT,
    OPT_MAX_SECONDS,
    OPT_HELP,
    OPT_OUTAGE,
    OPT_OUT_B,
    OPT_SEED_B,
    OPT_LOSS_B,
    OPT_DELAY_B,
    OPT_OUTAGE_B,
    OPT_LOG_B,
    OPT_BACK,
    OPT_BACK_SEED,
    OPT_BACK_LOSS,
    OPT_BACK_BURST,
    OPT_BACK_DELAY,
    OPT_BACK_LOG,
    OPT_QUEUE_LIMIT,
};

// The null flag pointer makes getopt_long return the code in the last column. The row of nulls
// ends the table both for getopt_long and for option_name, so it has to stay last. getopt_long
// also takes unambiguous abbreviations, but an exact name wins: --out is not confused with
// --out-b.
const struct option LONG_OPTIONS[] = {
    {"in", required_argument, nullptr, OPT_IN},
    {"out", required_argument, nullptr, OPT_OUT},
    {"bind", required_argument, nullptr, OPT_BIND},
    {"group", required_argument, nullptr, OPT_GROUP},
    {"ttl", required_argument, nullptr, OPT_TTL},
    {"fec", no_argument, nullptr, OPT_FEC},
    {"seed", required_argument, nullptr, OPT_SEED},
    {"loss", required_argument, nullptr, OPT_LOSS},
    {"drop-every", required_argument, nullptr, OPT_DROP_EVERY},
    {"burst", required_argument, nullptr, OPT_BURST},
    {"burst-max", required_argument, nullptr, OPT_BURST_MAX},
    {"duplicate", required_argument, nullptr, OPT_DUPLICATE},
    {"reorder", required_argument, nullptr, OPT_REORDER},
    {"delay", required_argument, nullptr, OPT_DELAY},
    {"jitter", required_argument, nullptr, OPT_JITTER},
    {"record", required_argument, nullptr, OPT_RECORD},
    {"log", required_argument, nullptr, OPT_LOG},
    {"idle-exit", required_argument, nullptr, OPT_IDLE_EXIT},
    {"max-seconds", required_argument, nullptr, OPT_MAX_SECONDS},
    {"help", no_argument, nullptr, OPT_HELP},
    {"outage", required_argument, nullptr, OPT_OUTAGE},
    {"out-b", required_argument, nullptr, OPT_OUT_B},
    {"seed-b", required_argument, nullptr, OPT_SEED_B},
    {"loss-b", required_argument, nullptr, OPT_LOSS_B},
    {"delay-b", required_argument, nullptr, OPT_DELAY_B},
    {"outage-b", required_argument, nullptr, OPT_OUTAGE_B},
    {"log-b", required_argument, nullptr, OPT_LOG_B},
    {"back", no_argument, nullptr, OPT_BACK},
    {"back-seed", required_argument, nullptr, OPT_BACK_SEED},
    {"back-loss", required_argument, nullptr, OPT_BACK_LOSS},
    {"back-burst", required_argument, nullptr, OPT_BACK_BURST},
    {"back-delay", required_argument, nullptr, OPT_BACK_DELAY},
    {"back-log", required_argument, nullptr, OPT_BACK_LOG},
    {"queue-limit", required_argument, nullptr, OPT_QUEUE_LIMIT},
    {nullptr, 0, nullptr, 0},
};

// What an option accepts, for the complaint about a value it refused.
const char *accepted_values(int option) {
    // The ranges named here repeat the limits tested in parse_relay_options, and the two must be
    // changed together. Flags and file names have no case, because their branches in the parser
    // never refuse a value.
    switch (option) {
    case OPT_IN:
        return "a port from 1 to 65531";
    case OPT_OUT:
        return "[ADDR:]PORT, a dotted IPv4 address and a port from 1 to 65531";
    case OPT_BIND:
        return "a dotted IPv4 address";
    case OPT_GROUP:
        return "a multicast IPv4 address, 224.0.0.0 to 239.255.255.255";
    case OPT_TTL:
        return "a TTL from 0 to 255";
    case OPT_SEED:
    case OPT_BACK_SEED:
        return "a whole number from 0 to 18446744073709551615";
    case OPT_LOSS:
    case OPT_DUPLICATE:
    case OPT_BACK_LOSS:
        return "a percentage from 0 to 100";
    case OPT_DROP_EVERY:
        return "a count from 0 to 4294967295";
    case OPT_BURST:
    case OPT_BACK_BURST:
        return "P_ENTER:P_LEAVE, two percentages from 0 to 100";
    case OPT_BURST_MAX:
        return "a count from 1 to 4294967295";
    case OPT_REORDER:
        return "PCT:K, a percentage from 0 to 100 and from 1 to 1000 places";
    case OPT_DELAY:
    case OPT_JITTER:
    case OPT_BACK_DELAY:
        return "milliseconds from 0 to 10000";
    case OPT_QUEUE_LIMIT:
        return "MiB from 1 to 4096";
    case OPT_IDLE_EXIT:
        return "milliseconds from 1 to 3600000";
    case OPT_MAX_SECONDS:
        return "seconds from 1 to 86400";
    case OPT_OUT_B:
        return "[ADDR:]PORT, a dotted IPv4 address and a port from 1 to 65531";
    case OPT_SEED_B:
        return "a whole number from 0 to 18446744073709551615";
    case OPT_LOSS_B:
        return "a percentage from 0 to 100";
    case OPT_DELAY_B:
        return "milliseconds from 0 to 10000";
    case OPT_OUTAGE:
    case OPT_OUTAGE_B:
        return "START:LENGTH, milliseconds from 0 to 86400000 each";
    default:
        return "";
    }
}

// Looks the code up in the table again, so that a complaint spells the option out in full even if
// the user abbreviated it.
const char *option_name(int option) {
    for (const struct option *entry = LONG_OPTIONS; entry->name != nullptr; ++entry)
        if (entry->val == option)
            return entry->name;
    return "";
}

// The way back's own settings mean nothing without it; it goes to one
// sender from one destination, so both sides are unicast.
int check_back_channel(const RelaySettings &settings) {
    const BackChannel &back = settings.back;
    // Use of these options is recognised by a value that differs from its default. The seed is
    // compared with that of a fresh BackChannel, so the default is written down in one place only.
    if (!back.given &&
        (back.impairment.loss > 0 || back.impairment.burst || back.delay_ms > 0 ||
         back.log_path != nullptr || back.impairment.seed != BackChannel{}.impairment.seed)) {
        fprintf(stderr, "impair_relay: --back-seed, --back-loss, --back-burst, --back-delay and "
                        "--back-log need --back\n");
        return 1;
    }
    if (back.given && (settings.group_given || IN_MULTICAST(ntohl(settings.out_address.s_addr)))) {
        fprintf(stderr, "impair_relay: --back relays between two unicast peers: not with --group "
                        "or a multicast --out\n");
        return 1;
    }
    // --burst can have its bursts cut short by --burst-max, but the way back has no such option.
    // P_LEAVE is the only setting that can end its bursts, so zero is refused outright.
    if (back.impairment.burst && back.impairment.burst_leave <= 0) {
        fprintf(stderr, "impair_relay: --back-burst with a P_LEAVE of 0 never ends a burst: give "
                        "a P_LEAVE above 0\n");
        return 1;
    }
    return 0;
}

} // namespace

// Expects `settings` with its defaults in place, since an option that is absent leaves its field
// alone. getopt keeps its position in the global optind, so a caller that parses a second command
// line in the same process has to reset that first.
int parse_relay_options(int argc, char **argv, RelaySettings &settings) {
    int option = 0;
    bool ok = true;
    // parse_count writes a uint32_t but the setting is an int, so the value passes through this
    // variable. It starts at the same default of 1 as the setting.
    uint32_t ttl = 1;
    // `ok` is tested before getopt_long is called again. After a refusal `option` and `optarg`
    // therefore still belong to the refused value, and the message below the loop relies on that.
    while (ok && (option = getopt_long(argc, argv, "", LONG_OPTIONS, nullptr)) != -1) {
        switch (option) {
        case OPT_IN:
            ok = parse_port(optarg, settings.in_port);
            break;
        case OPT_OUT:
            ok = parse_destination(optarg, settings.out_address, settings.out_port);
            break;
        case OPT_BIND:
            ok = inet_aton(optarg, &settings.bind_address) != 0;
            settings.bind_given = true;
            break;
        case OPT_GROUP:
            ok = inet_aton(optarg, &settings.group) != 0 &&
                 IN_MULTICAST(ntohl(settings.group.s_addr));
            settings.group_given = true;
            break;
        case OPT_TTL:
            ok = parse_count(optarg, 255, ttl);
            settings.ttl = static_cast<int>(ttl);
            break;
        case OPT_FEC:
            settings.fec = true;
            break;
        case OPT_SEED:
            ok = parse_seed(optarg, settings.impairment.seed);
            break;
        case OPT_LOSS:
            ok = parse_percent(optarg, settings.impairment.loss);
            break;
        case OPT_DROP_EVERY:
            ok = parse_count(optarg, UINT32_MAX, settings.impairment.drop_every);
            break;
        case OPT_BURST:
            ok = parse_percent_pair(optarg, settings.impairment.burst_enter,
                                    settings.impairment.burst_leave);
            // The flag is kept apart from the two percentages, and it is what the check for
            // endless bursts looks at after the loop.
            settings.impairment.burst = true;
            break;
        case OPT_BURST_MAX:
            // Zero is refused because a burst_max of 0 stands for "no limit given" in the check
            // for endless bursts below.
            ok = parse_count(optarg, UINT32_MAX, settings.impairment.burst_max) &&
                 settings.impairment.burst_max > 0;
            break;
        case OPT_DUPLICATE:
            ok = parse_percent(optarg, settings.impairment.duplicate);
            break;
        case OPT_REORDER:
            ok = parse_percent_places(optarg, settings.impairment.reorder,
                                      settings.impairment.reorder_places);
            break;
        case OPT_DELAY:
            ok = parse_count(optarg, 10000, settings.delay_ms);
            break;
        case OPT_JITTER:
            ok = parse_count(optarg, 10000, settings.jitter_ms);
            break;
        case OPT_RECORD:
            // The paths are pointers into argv and not copies, so argv has to live as long as the
            // settings do.
            settings.record_path = optarg;
            break;
        case OPT_LOG:
            settings.log_path = optarg;
            break;
        case OPT_IDLE_EXIT:
            // The field holds the new value only once parse_count has succeeded, so the test for
            // zero has to come second. "0" parses well and is then refused.
            ok = parse_count(optarg, 3600000, settings.idle_exit_ms) && settings.idle_exit_ms > 0;
            break;
        case OPT_MAX_SECONDS:
            ok = parse_count(optarg, 86400, settings.max_seconds) && settings.max_seconds > 0;
            break;
        case OPT_HELP:
            // Help ends the parsing at once, so neither later options nor the required ports are
            // checked. The text is not printed here: the result 2 leaves that to the caller.
            return 2;
        case OPT_OUTAGE:
            ok = parse_outage(optarg, settings.outages);
            break;
        case OPT_OUT_B:
            ok = parse_destination(optarg, settings.second.address, settings.second.port);
            // This flag is what permits the other options of the second leg. They may come before
            // --out-b, because the check waits until the loop is over.
            settings.second.given = true;
            break;
        case OPT_SEED_B:
            ok = parse_seed(optarg, settings.second.impairment.seed);
            break;
        case OPT_LOSS_B:
            ok = parse_percent(optarg, settings.second.impairment.loss);
            break;
        case OPT_DELAY_B:
            ok = parse_count(optarg, 10000, settings.second.delay_ms);
            break;
        case OPT_OUTAGE_B:
            ok = parse_outage(optarg, settings.second.outages);
            break;
        case OPT_LOG_B:
            settings.second.log_path = optarg;
            break;
        case OPT_BACK:
            settings.back.given = true;
            break;
        case OPT_BACK_SEED:
            ok = parse_seed(optarg, settings.back.impairment.seed);
            break;
        case OPT_BACK_LOSS:
            ok = parse_percent(optarg, settings.back.impairment.loss);
            break;
        case OPT_BACK_BURST:
            ok = parse_percent_pair(optarg, settings.back.impairment.burst_enter,
                                    settings.back.impairment.burst_leave);
            settings.back.impairment.burst = true;
            break;
        case OPT_BACK_DELAY:
            ok = parse_count(optarg, 10000, settings.back.delay_ms);
            break;
        case OPT_BACK_LOG:
            settings.back.log_path = optarg;
            break;
        case OPT_QUEUE_LIMIT:
            // The upper limit of 4096 MiB is 4294967296 bytes, one more than 32 bits can hold, so
            // the conversion to bytes has to be done in a wider type.
            ok =
                parse_count(optarg, 4096, settings.queue_limit_mib) && settings.queue_limit_mib > 0;
            break;
        default: // getopt has named the option
            fprintf(stderr, RELAY_USAGE, argv[0]);
            return 1;
        }
    }
    // Every option that can clear `ok` takes a required argument, so `optarg` is not null here. A
    // new flag without a value must not clear it.
    if (!ok) {
        fprintf(stderr, "impair_relay: --%s %s: give %s\n", option_name(option), optarg,
                accepted_values(option));
        return 1;
    }
    // Whatever getopt_long leaves from optind on is not an option, such as a bare port number
    // typed without --in.
    if (optind != argc) {
        fprintf(stderr, "impair_relay: unexpected argument \"%s\" (options only)\n", argv[optind]);
        return 1;
    }
    // No accepted port is 0, so a zero here means that the option never appeared.
    if (settings.in_port == 0 || settings.out_port == 0) {
        fprintf(stderr, "impair_relay: --in PORT and --out [ADDR:]PORT are both required\n");
        return 1;
    }
    // The second leg's own settings mean nothing without it.
    const SecondLeg &second = settings.second;
    // As with the way back, use is seen by comparison with the defaults: --loss-b 5 without
    // --out-b is refused, while --loss-b 0 changes nothing and passes.
    if (!second.given &&
        (second.impairment.loss > 0 || second.delay_ms > 0 || !second.outages.empty() ||
         second.log_path != nullptr || second.impairment.seed != SecondLeg{}.impairment.seed)) {
        fprintf(stderr, "impair_relay: --seed-b, --loss-b, --delay-b, --outage-b and --log-b "
                        "need --out-b\n");
        return 1;
    }
    // A bad state that is never left would lose everything after it.
    if (settings.impairment.burst && settings.impairment.burst_leave <= 0 &&
        settings.impairment.burst_max == 0) {
        fprintf(stderr, "impair_relay: --burst with a P_LEAVE of 0 never ends a burst: give a "
                        "P_LEAVE above 0 or --burst-max N\n");
        return 1;
    }
    return check_back_channel(settings);
}
