// impair_relay: passes a media stream (and its FEC streams) from one UDP port
// to another through a deterministic, seeded model of a damaged network, and
// logs exactly what it did to which RTP sequence number.
#include "impairment.h"
#include "rtp_header.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t stop_requested = 0;

void request_stop(int) {
    stop_requested = 1;
}

struct RelaySettings {
    ImpairmentSettings impairment;
    uint16_t in_port = 0;
    in_addr bind_address{htonl(INADDR_LOOPBACK)};
    bool bind_given = false;
    bool group_given = false;
    in_addr group{};
    in_addr out_address{htonl(INADDR_LOOPBACK)};
    uint16_t out_port = 0;
    int ttl = 1;
    bool fec = false;
    uint32_t delay_ms = 0;
    uint32_t jitter_ms = 0;
    const char *record_path = nullptr;
    const char *log_path = nullptr;
    uint32_t idle_exit_ms = 1000;
    uint32_t max_seconds = 60;
};

const char USAGE[] =
    "Usage: %s --in PORT --out [ADDR:]PORT [options]\n"
    "  --in PORT            receive media on PORT (FEC on PORT+2, PORT+4 with --fec)\n"
    "  --out [ADDR:]PORT    send to ADDR:PORT (default address 127.0.0.1)\n"
    "  --bind ADDR          receive on ADDR (default 127.0.0.1)\n"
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
    "  --help               this text\n";

bool parse_count(const char *text, uint32_t max, uint32_t &value) {
    char *end = nullptr;
    errno = 0;
    const unsigned long parsed = strtoul(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || text[0] == '-' || parsed > max)
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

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
};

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
    {nullptr, 0, nullptr, 0},
};

// What an option accepts, for the complaint about a value it refused.
const char *accepted_values(int option) {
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
        return "a whole number from 0 to 18446744073709551615";
    case OPT_LOSS:
    case OPT_DUPLICATE:
        return "a percentage from 0 to 100";
    case OPT_DROP_EVERY:
        return "a count from 0 to 4294967295";
    case OPT_BURST:
        return "P_ENTER:P_LEAVE, two percentages from 0 to 100";
    case OPT_BURST_MAX:
        return "a count from 1 to 4294967295";
    case OPT_REORDER:
        return "PCT:K, a percentage from 0 to 100 and from 1 to 1000 places";
    case OPT_DELAY:
    case OPT_JITTER:
        return "milliseconds from 0 to 10000";
    case OPT_IDLE_EXIT:
        return "milliseconds from 1 to 3600000";
    case OPT_MAX_SECONDS:
        return "seconds from 1 to 86400";
    default:
        return "";
    }
}

const char *option_name(int option) {
    for (const struct option *entry = LONG_OPTIONS; entry->name != nullptr; ++entry)
        if (entry->val == option)
            return entry->name;
    return "";
}

// 0: parsed; 1: a mistake (said on standard error); 2: --help.
int parse_options(int argc, char **argv, RelaySettings &settings) {
    int option = 0;
    bool ok = true;
    uint32_t ttl = 1;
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
        case OPT_SEED: {
            char *end = nullptr;
            errno = 0;
            settings.impairment.seed = strtoull(optarg, &end, 10);
            ok = end != optarg && *end == '\0' && errno == 0 && optarg[0] != '-';
            break;
        }
        case OPT_LOSS:
            ok = parse_percent(optarg, settings.impairment.loss);
            break;
        case OPT_DROP_EVERY:
            ok = parse_count(optarg, UINT32_MAX, settings.impairment.drop_every);
            break;
        case OPT_BURST:
            ok = parse_percent_pair(optarg, settings.impairment.burst_enter,
                                    settings.impairment.burst_leave);
            settings.impairment.burst = true;
            break;
        case OPT_BURST_MAX:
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
            settings.record_path = optarg;
            break;
        case OPT_LOG:
            settings.log_path = optarg;
            break;
        case OPT_IDLE_EXIT:
            ok = parse_count(optarg, 3600000, settings.idle_exit_ms) && settings.idle_exit_ms > 0;
            break;
        case OPT_MAX_SECONDS:
            ok = parse_count(optarg, 86400, settings.max_seconds) && settings.max_seconds > 0;
            break;
        case OPT_HELP:
            return 2;
        default: // getopt has named the option
            fprintf(stderr, USAGE, argv[0]);
            return 1;
        }
    }
    if (!ok) {
        fprintf(stderr, "impair_relay: --%s %s: give %s\n", option_name(option), optarg,
                accepted_values(option));
        return 1;
    }
    if (optind != argc) {
        fprintf(stderr, "impair_relay: unexpected argument \"%s\" (options only)\n", argv[optind]);
        return 1;
    }
    if (settings.in_port == 0 || settings.out_port == 0) {
        fprintf(stderr, "impair_relay: --in PORT and --out [ADDR:]PORT are both required\n");
        return 1;
    }
    // A bad state that is never left would lose everything after it.
    if (settings.impairment.burst && settings.impairment.burst_leave <= 0 &&
        settings.impairment.burst_max == 0) {
        fprintf(stderr, "impair_relay: --burst with a P_LEAVE of 0 never ends a burst: give a "
                        "P_LEAVE above 0 or --burst-max N\n");
        return 1;
    }
    return 0;
}

using Clock = std::chrono::steady_clock;

struct Pending {
    Clock::time_point due;
    int stream; // 0 media, 1 column FEC (+2), 2 row FEC (+4)
    std::vector<uint8_t> bytes;
};

int open_receiver(const RelaySettings &settings, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Enough for a few hundred milliseconds at 50 Mbit/s: the relay's own
    // losses would spoil the log.
    const int buffer = 8 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = settings.bind_address;
    if (settings.group_given) {
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        address.sin_addr = settings.group;
    }
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    if (settings.group_given) {
        ip_mreq membership{};
        membership.imr_multiaddr = settings.group;
        membership.imr_interface.s_addr =
            settings.bind_given ? settings.bind_address.s_addr : htonl(INADDR_ANY);
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

class Relay {
  public:
    Relay(const RelaySettings &settings, FILE *record, FILE *log)
        : settings_(settings), impairer_(settings.impairment),
          jitter_(settings.impairment.seed ^ 0x6A09E667F3BCC908ULL), record_(record), log_(log) {}

    int run();

  private:
    void receive(int stream, Clock::time_point now);
    void queue_media(std::vector<Datagram> &send, Clock::time_point now);
    void write_events();
    void send_due(Clock::time_point now, bool all);

    const RelaySettings &settings_;
    Impairer impairer_;
    SplitMix64 jitter_;
    FILE *record_;
    FILE *log_;
    int in_fds_[3] = {-1, -1, -1};
    int out_fd_ = -1;
    std::deque<Pending> media_queue_;
    std::deque<Pending> fec_queue_;
    Clock::time_point last_media_due_{};
    std::vector<ImpairmentEvent> events_;
    std::vector<Datagram> send_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);
    uint64_t media_index_ = 0;
    uint64_t fec_relayed_ = 0;
    uint64_t send_errors_ = 0;
    long first_sequence_ = -1; // of the first media datagram, before any impairment
};

void Relay::write_events() {
    if (log_ != nullptr)
        for (const ImpairmentEvent &event : events_)
            fprintf(log_, "%s\n", format_event(event).c_str());
    events_.clear();
}

void Relay::queue_media(std::vector<Datagram> &send, Clock::time_point now) {
    for (Datagram &datagram : send) {
        auto due = now + std::chrono::milliseconds(settings_.delay_ms);
        if (settings_.jitter_ms > 0)
            due += std::chrono::microseconds(jitter_.next() % (settings_.jitter_ms * 1000ULL + 1));
        // One path: jitter spreads the datagrams out but never swaps them.
        due = std::max(due, last_media_due_);
        last_media_due_ = due;
        media_queue_.push_back({due, 0, std::move(datagram.bytes)});
    }
    send.clear();
}

void Relay::receive(int stream, Clock::time_point now) {
    // Bounded per pass so that one busy port cannot starve the others.
    for (int count = 0; count < 256; ++count) {
        const ssize_t length = recv(in_fds_[stream], buffer_.data(), buffer_.size(), 0);
        if (length < 0)
            return;
        const auto size = static_cast<size_t>(length);
        if (stream != 0) {
            ++fec_relayed_;
            fec_queue_.push_back({now + std::chrono::milliseconds(settings_.delay_ms), stream,
                                  std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + length)});
            continue;
        }
        Datagram datagram;
        datagram.index = ++media_index_;
        size_t offset = 0;
        size_t payload_length = size;
        datagram.rtp = rtp_payload_span(buffer_.data(), size, offset, payload_length);
        if (datagram.rtp) {
            datagram.sequence = rtp_sequence(buffer_.data());
            if (datagram.index == 1)
                first_sequence_ = datagram.sequence;
        } else {
            offset = 0;
            payload_length = size;
        }
        if (record_ != nullptr)
            fwrite(buffer_.data() + offset, 1, payload_length, record_);
        datagram.bytes.assign(buffer_.begin(), buffer_.begin() + length);
        impairer_.arrive(std::move(datagram), send_, events_);
        queue_media(send_, now);
        write_events();
    }
}

void Relay::send_due(Clock::time_point now, bool all) {
    const auto send_one = [this](const Pending &pending) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr = settings_.out_address;
        address.sin_port = htons(static_cast<uint16_t>(settings_.out_port + 2 * pending.stream));
        if (sendto(out_fd_, pending.bytes.data(), pending.bytes.size(), 0,
                   reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0)
            ++send_errors_;
    };
    // Media and FEC leave in due order between them as well.
    while (!media_queue_.empty() || !fec_queue_.empty()) {
        const bool media_first =
            !media_queue_.empty() &&
            (fec_queue_.empty() || media_queue_.front().due <= fec_queue_.front().due);
        std::deque<Pending> &queue = media_first ? media_queue_ : fec_queue_;
        if (!all && queue.front().due > now)
            return;
        send_one(queue.front());
        queue.pop_front();
    }
}

int Relay::run() {
    const int streams = settings_.fec ? 3 : 1;
    for (int stream = 0; stream < streams; ++stream) {
        in_fds_[stream] =
            open_receiver(settings_, static_cast<uint16_t>(settings_.in_port + 2 * stream));
        if (in_fds_[stream] < 0) {
            fprintf(stderr, "impair_relay: port %u: %s\n", settings_.in_port + 2 * stream,
                    strerror(errno));
            return 1;
        }
    }
    out_fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (out_fd_ < 0) {
        perror("impair_relay: socket");
        return 1;
    }
    const unsigned char ttl = static_cast<unsigned char>(settings_.ttl);
    setsockopt(out_fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    const int send_buffer = 4 << 20;
    setsockopt(out_fd_, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);

    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(settings_.max_seconds);
    const auto idle = std::chrono::milliseconds(settings_.idle_exit_ms);
    bool traffic = false;
    Clock::time_point last_arrival = started;
    pollfd fds[3];
    for (int stream = 0; stream < streams; ++stream)
        fds[stream] = {in_fds_[stream], POLLIN, 0};
    while (stop_requested == 0) {
        auto now = Clock::now();
        if (now >= deadline)
            break;
        if (traffic && now - last_arrival >= idle) {
            // The stream has ended: what is held back goes out now.
            impairer_.flush(send_, events_);
            queue_media(send_, now);
            write_events();
            if (media_queue_.empty() && fec_queue_.empty())
                break;
        }
        auto wake = std::min(deadline, now + std::chrono::milliseconds(50));
        if (traffic)
            wake = std::min(wake, last_arrival + idle);
        if (!media_queue_.empty())
            wake = std::min(wake, media_queue_.front().due);
        if (!fec_queue_.empty())
            wake = std::min(wake, fec_queue_.front().due);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        const int ready = poll(fds, static_cast<nfds_t>(streams),
                               static_cast<int>(std::clamp<long long>(wait, 0, 50)));
        now = Clock::now();
        if (ready > 0) {
            for (int stream = 0; stream < streams; ++stream) {
                if ((fds[stream].revents & POLLIN) != 0) {
                    receive(stream, now);
                    traffic = true;
                    last_arrival = now;
                }
            }
        }
        send_due(now, false);
    }
    impairer_.flush(send_, events_);
    queue_media(send_, Clock::now());
    write_events();
    send_due(Clock::now(), true);

    const ImpairmentTotals &totals = impairer_.totals();
    char first[24] = "-";
    if (first_sequence_ >= 0)
        snprintf(first, sizeof first, "%ld", first_sequence_);
    char summary[256];
    snprintf(summary, sizeof summary,
             "summary received %llu sent %llu dropped %llu duplicated %llu moved %llu fec %llu "
             "send_errors %llu first %s",
             static_cast<unsigned long long>(totals.received),
             static_cast<unsigned long long>(totals.sent),
             static_cast<unsigned long long>(totals.dropped),
             static_cast<unsigned long long>(totals.duplicated),
             static_cast<unsigned long long>(totals.moved),
             static_cast<unsigned long long>(fec_relayed_),
             static_cast<unsigned long long>(send_errors_), first);
    if (log_ != nullptr)
        fprintf(log_, "%s\n", summary);
    printf("%s\n", summary);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    RelaySettings settings;
    const int parsed = parse_options(argc, argv, settings);
    if (parsed == 2) {
        printf(USAGE, argv[0]);
        return 0;
    }
    if (parsed != 0)
        return 1;
    FILE *record = nullptr;
    FILE *log = nullptr;
    if (settings.record_path != nullptr &&
        (record = fopen(settings.record_path, "wb")) == nullptr) {
        perror(settings.record_path);
        return 1;
    }
    if (settings.log_path != nullptr && (log = fopen(settings.log_path, "w")) == nullptr) {
        perror(settings.log_path);
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    Relay relay(settings, record, log);
    const int status = relay.run();
    if (record != nullptr && fclose(record) != 0) {
        perror(settings.record_path);
        return 1;
    }
    if (log != nullptr && fclose(log) != 0) {
        perror(settings.log_path);
        return 1;
    }
    return status;
}
