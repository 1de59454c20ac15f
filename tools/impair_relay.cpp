// impair_relay: passes a media stream (and its FEC streams) from one UDP port
// to another through a deterministic, seeded model of a damaged network, and
// logs exactly what it did to which RTP sequence number.
#include "impairment.h"
#include "relay_options.h"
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
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A signal handler may portably write a volatile sig_atomic_t, so it only raises this flag. run()
// tests it on each pass of its loop, then drains the queues and still prints the summary.
volatile sig_atomic_t stop_requested = 0;

void request_stop(int) {
    stop_requested = 1;
}

using Clock = std::chrono::steady_clock;

// One datagram waiting for its send time. The leg queues and the FEC queue keep these in
// nondecreasing due order, which lets send_due() compare the fronts alone.
struct Pending {
    Clock::time_point due;
    int stream; // 0 media, 1 column FEC (+2), 2 row FEC (+4)
    std::vector<uint8_t> bytes;
};

// Returns a bound, nonblocking socket, or -1 with nothing left open. It has to be nonblocking
// because receive() keeps reading until recv() fails.
int open_receiver(const RelaySettings &settings, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Enough for a few hundred milliseconds at 50 Mbit/s: the relay's own
    // losses would spoil the log.
    const int buffer = 8 << 20;
    // The forced option may exceed the system's receive buffer limit but needs privilege. Without
    // it the plain option applies, capped at that limit, and the relay still starts.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = settings.bind_address;
    // For multicast the socket binds to the group address, so on Linux datagrams sent to other
    // addresses on this port stay out. SO_REUSEADDR only helps when set before bind(); it lets
    // other receivers of the group share the port.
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
        // INADDR_ANY leaves the choice of interface to the kernel, so a given bind address is what
        // selects the network to join on.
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

// One leg of the media stream: its own network model, delay, outages, log
// and destination.
struct Leg {
    Leg(const ImpairmentSettings &impairment, const std::vector<Outage> &outages_of, uint32_t delay,
        uint32_t jitter, in_addr to, uint16_t to_port, FILE *log_file)
        : impairer(impairment), outages(outages_of), delay_ms(delay), jitter_ms(jitter),
          jitter_random(impairment.seed ^ 0x6A09E667F3BCC908ULL), log(log_file), address(to),
          port(to_port) {}

    Impairer impairer;
    // Refers to the list inside RelaySettings, which must outlive the leg.
    const std::vector<Outage> &outages;
    uint32_t delay_ms;
    uint32_t jitter_ms;
    // A separate generator, derived from the same seed: drawing jitter takes nothing from the
    // impairer's sequence, so switching jitter on or off leaves the same datagrams lost.
    SplitMix64 jitter_random;
    FILE *log;
    in_addr address;
    uint16_t port;
    std::deque<Pending> queue;
    // Due time of the newest queued datagram and the lower bound for the next one.
    Clock::time_point last_due{};
    // Both vectors are scratch space between the impairer and the leg: arrive() and flush() have
    // them filled, then empty them through queue_send() and write_events().
    std::vector<ImpairmentEvent> events;
    std::vector<Datagram> send;
    uint64_t outage_dropped = 0;

    // The interval is half open and counts whole milliseconds from the first media arrival: start
    // 1000 with length 500 covers 1000 to 1499, and 1500 passes again.
    bool in_outage(Clock::duration since_first) const {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_first).count();
        for (const Outage &outage : outages)
            if (ms >= outage.start_ms &&
                ms < static_cast<long long>(outage.start_ms) + outage.length_ms)
                return true;
        return false;
    }
    void write_events() {
        if (log != nullptr)
            for (const ImpairmentEvent &event : events)
                fprintf(log, "%s\n", format_event(event).c_str());
        // Cleared even without a log, or the events would pile up for the whole run.
        events.clear();
    }
    // With delay 20 and jitter 10 the extra time is 0 to 10000 microseconds. If one datagram is
    // due at 29 ms and the next, arriving at 1 ms, draws 2 ms, its 23 ms is raised to 29 ms.
    void queue_send(Clock::time_point now) {
        for (Datagram &datagram : send) {
            auto due = now + std::chrono::milliseconds(delay_ms);
            if (jitter_ms > 0)
                due += std::chrono::microseconds(jitter_random.next() % (jitter_ms * 1000ULL + 1));
            // One path: jitter spreads the datagrams out but never swaps them.
            due = std::max(due, last_due);
            last_due = due;
            queue.push_back({due, 0, std::move(datagram.bytes)});
        }
        send.clear();
    }
    // An outage drops the datagram before the network model sees it, logged
    // like any other drop.
    void arrive(Datagram datagram, Clock::duration since_first, Clock::time_point now) {
        if (in_outage(since_first)) {
            ++outage_dropped;
            events.push_back(
                {ImpairmentAction::drop, datagram.index, datagram.sequence, datagram.rtp, 0});
        } else {
            // A datagram lost to an outage never gets here, so it uses up no random draws and lets
            // no held datagram move on. It still counts for drop_every, which works on the arrival
            // index.
            impairer.arrive(std::move(datagram), send, events);
        }
        queue_send(now);
        write_events();
    }
    // Datagrams the impairer held back join the queue with the usual delay from now; they are not
    // sent at once.
    void flush(Clock::time_point now) {
        impairer.flush(send, events);
        queue_send(now);
        write_events();
    }
};

// Ties the sockets, the legs and the FEC queue together on one thread. Media is copied to every
// leg, while FEC skips the network model and follows the first leg's destination. The settings are
// kept by reference and must outlive the object.
class Relay {
  public:
    Relay(const RelaySettings &settings, FILE *record, FILE *log, FILE *second_log)
        : settings_(settings), record_(record) {
        // The first leg always exists, so the other methods index legs_[0] without a check. The
        // second one is optional and runs without jitter.
        legs_.emplace_back(settings.impairment, settings.outages, settings.delay_ms,
                           settings.jitter_ms, settings.out_address, settings.out_port, log);
        if (settings.second.given)
            legs_.emplace_back(settings.second.impairment, settings.second.outages,
                               settings.second.delay_ms, 0, settings.second.address,
                               settings.second.port, second_log);
    }

    int run();

  private:
    void receive(int stream, Clock::time_point now);
    void send_due(Clock::time_point now, bool all);
    bool queues_empty() const;
    void summarize(const Leg &leg, const char *name);

    const RelaySettings &settings_;
    std::deque<Leg> legs_;
    FILE *record_;
    int in_fds_[3] = {-1, -1, -1};
    int out_fd_ = -1;
    std::deque<Pending> fec_queue_;
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so recv() cannot cut a datagram
    // short.
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);
    uint64_t media_index_ = 0;
    uint64_t fec_relayed_ = 0;
    uint64_t send_errors_ = 0;
    long first_sequence_ = -1; // of the first media datagram, before any impairment
    Clock::time_point first_arrival_{};
};

void Relay::receive(int stream, Clock::time_point now) {
    // Bounded per pass so that one busy port cannot starve the others.
    for (int count = 0; count < 256; ++count) {
        // Any failure ends the pass, normally because the socket is empty. If the limit of 256 is
        // hit first, the rest stays in the socket and the next poll() reports it again.
        const ssize_t length = recv(in_fds_[stream], buffer_.data(), buffer_.size(), 0);
        if (length < 0)
            return;
        const auto size = static_cast<size_t>(length);
        if (stream != 0) {
            // FEC is only delayed, without loss or jitter. Since the delay is constant and time
            // never runs back, appending keeps this queue sorted.
            ++fec_relayed_;
            fec_queue_.push_back({now + std::chrono::milliseconds(settings_.delay_ms), stream,
                                  std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + length)});
            continue;
        }
        Datagram datagram;
        datagram.index = ++media_index_;
        // Zero point of the outage times for all legs; FEC that arrives earlier does not start it.
        if (datagram.index == 1)
            first_arrival_ = now;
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
        // Recorded before the legs see the datagram, so the file holds the undamaged stream: the
        // RTP payload alone, or the whole datagram when it is not RTP.
        if (record_ != nullptr)
            fwrite(buffer_.data() + offset, 1, payload_length, record_);
        datagram.bytes.assign(buffer_.begin(), buffer_.begin() + length);
        // The later legs take copies first because the first leg moves the datagram away. Each leg
        // then makes its own choice about the same index and sequence.
        for (size_t leg = 1; leg < legs_.size(); ++leg)
            legs_[leg].arrive(datagram, now - first_arrival_, now);
        legs_[0].arrive(std::move(datagram), now - first_arrival_, now);
    }
}

bool Relay::queues_empty() const {
    if (!fec_queue_.empty())
        return false;
    for (const Leg &leg : legs_)
        if (!leg.queue.empty())
            return false;
    return true;
}

// Sends what is due by `now`, or everything regardless of its due time when `all` is set. A failed
// send is counted and the datagram discarded, so one bad destination cannot block the queue.
void Relay::send_due(Clock::time_point now, bool all) {
    const auto send_one = [this](const Pending &pending, in_addr to, uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr = to;
        // The stream number gives the port: with output port 5000, media goes to 5000, column FEC
        // to 5002 and row FEC to 5004.
        address.sin_port = htons(static_cast<uint16_t>(port + 2 * pending.stream));
        if (sendto(out_fd_, pending.bytes.data(), pending.bytes.size(), 0,
                   reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0)
            ++send_errors_;
    };
    // Everything leaves in due order, across the legs and the FEC streams.
    for (;;) {
        std::deque<Pending> *earliest = nullptr;
        const Leg *leg_of = nullptr;
        // The comparison is strict, so on equal due times the first leg goes before the second,
        // and media before FEC.
        for (Leg &leg : legs_)
            if (!leg.queue.empty() &&
                (earliest == nullptr || leg.queue.front().due < earliest->front().due)) {
                earliest = &leg.queue;
                leg_of = &leg;
            }
        if (!fec_queue_.empty() &&
            (earliest == nullptr || fec_queue_.front().due < earliest->front().due)) {
            earliest = &fec_queue_;
            leg_of = &legs_[0];
        }
        if (earliest == nullptr || (!all && earliest->front().due > now))
            return;
        send_one(earliest->front(), leg_of->address, leg_of->port);
        earliest->pop_front();
    }
}

// Prints one leg's totals and appends them to its log. send_errors_ is shared, so both legs report
// the same number.
void Relay::summarize(const Leg &leg, const char *name) {
    const ImpairmentTotals &totals = leg.impairer.totals();
    // The dash stays when no media arrived or the first datagram was not RTP.
    char first[24] = "-";
    if (first_sequence_ >= 0)
        snprintf(first, sizeof first, "%ld", first_sequence_);
    char outage[48] = "";
    if (!leg.outages.empty())
        snprintf(outage, sizeof outage, " outage %llu",
                 static_cast<unsigned long long>(leg.outage_dropped));
    char summary[320];
    // The impairer never saw the outage drops, so they are added to both counts: 100 arrivals with
    // 10 in an outage are 90 received by the impairer, reported as 100.
    snprintf(summary, sizeof summary,
             "%ssummary received %llu sent %llu dropped %llu duplicated %llu moved %llu fec %llu "
             "send_errors %llu first %s%s",
             name, static_cast<unsigned long long>(totals.received + leg.outage_dropped),
             static_cast<unsigned long long>(totals.sent),
             static_cast<unsigned long long>(totals.dropped + leg.outage_dropped),
             static_cast<unsigned long long>(totals.duplicated),
             static_cast<unsigned long long>(totals.moved),
             static_cast<unsigned long long>(&leg == &legs_[0] ? fec_relayed_ : 0),
             static_cast<unsigned long long>(send_errors_), first, outage);
    // The log gets the line without the leg name, so it starts with "summary" for either leg; only
    // standard output needs to tell them apart.
    if (leg.log != nullptr)
        fprintf(leg.log, "%s\n", summary + strlen(name));
    printf("%s\n", summary);
}

// Opens the sockets, relays until a signal, the deadline or the end of the stream, then empties
// the queues and summarizes. Returns 0, or 1 if a socket could not be opened.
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
    // The idle exit counts only once something has arrived, so a sender that starts late is
    // awaited up to the deadline.
    bool traffic = false;
    Clock::time_point last_arrival = started;
    pollfd fds[3];
    for (int stream = 0; stream < streams; ++stream)
        fds[stream] = {in_fds_[stream], POLLIN, 0};
    while (stop_requested == 0) {
        auto now = Clock::now();
        if (now >= deadline)
            break;
        // Repeats on each pass until the delayed datagrams have left. A new arrival on any stream,
        // FEC included, renews last_arrival and the relay carries on.
        if (traffic && now - last_arrival >= idle) {
            // The stream has ended: what is held back goes out now.
            for (Leg &leg : legs_)
                leg.flush(now);
            if (queues_empty())
                break;
        }
        // Sleeps until the next event: deadline, idle limit or earliest due time. The 50 ms cap
        // also bounds how long a stop request can go unnoticed.
        auto wake = std::min(deadline, now + std::chrono::milliseconds(50));
        if (traffic)
            wake = std::min(wake, last_arrival + idle);
        for (const Leg &leg : legs_)
            if (!leg.queue.empty())
                wake = std::min(wake, leg.queue.front().due);
        if (!fec_queue_.empty())
            wake = std::min(wake, fec_queue_.front().due);
        // Rounds down, so poll() is not asked to sleep past a due time; a moment already past
        // gives a negative wait, clamped to 0.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        const int ready = poll(fds, static_cast<nfds_t>(streams),
                               static_cast<int>(std::clamp<long long>(wait, 0, 50)));
        // Read again after the sleep, or arrivals would be stamped, and their delay counted, from
        // before the wait.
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
    // After a signal or the deadline datagrams may still be held or queued. They are flushed first
    // and then sent without waiting, so that the totals include them.
    for (Leg &leg : legs_)
        leg.flush(Clock::now());
    send_due(Clock::now(), true);
    summarize(legs_[0], "");
    if (legs_.size() > 1)
        summarize(legs_[1], "leg b ");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    RelaySettings settings;
    // 2 means that the usage text was asked for, which counts as success.
    const int parsed = parse_relay_options(argc, argv, settings);
    if (parsed == 2) {
        printf(RELAY_USAGE, argv[0]);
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
    FILE *second_log = nullptr;
    if (settings.second.log_path != nullptr &&
        (second_log = fopen(settings.second.log_path, "w")) == nullptr) {
        perror(settings.second.log_path);
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    Relay relay(settings, record, log, second_log);
    const int status = relay.run();
    // Buffered data may reach the disk only in fclose(), so a full disk can show up here and must
    // turn the exit status into a failure.
    if (record != nullptr && fclose(record) != 0) {
        perror(settings.record_path);
        return 1;
    }
    if (log != nullptr && fclose(log) != 0) {
        perror(settings.log_path);
        return 1;
    }
    if (second_log != nullptr && fclose(second_log) != 0) {
        perror(settings.second.log_path);
        return 1;
    }
    return status;
}
