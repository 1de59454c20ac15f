// impair_relay: passes a media stream (and its FEC streams) from one UDP port
// to another through a deterministic, seeded model of a damaged network, and
// logs exactly what it did to which RTP sequence number; with --back, what the
// receiver answers goes back to the sender through a damaged network of its own.
#include "impairment.h"
#include "relay_leg.h"
#include "relay_options.h"
#include "rtp_header.h"

#include <algorithm>
#include <array>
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

// The type a signal handler may portably write. run() reads it once per pass, so a stop still goes
// through the final flush and the summaries.
volatile sig_atomic_t stop_requested = 0;

void request_stop(int) {
    stop_requested = 1;
}

using Clock = RelayClock;

// Returns a bound socket, or -1 for the caller to report with errno. It must not block: receive()
// reads until recvfrom has nothing more to give.
int open_receiver(const RelaySettings &settings, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Enough for a few hundred milliseconds at 50 Mbit/s: the relay's own
    // losses would spoil the log.
    const int buffer = 8 << 20;
    // The forced size may exceed the system's receive buffer limit but needs a privilege. Without
    // it the plain option still gets as much as that limit allows.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = settings.bind_address;
    // For multicast the socket binds to the group address instead of the local one, and address
    // reuse, which has to be set before bind, lets other listeners share the group's port.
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
        // The interface is named only when the user gave one. The default bind address is
        // loopback, so using it here would join the group there; INADDR_ANY leaves the choice to
        // the system.
        membership.imr_interface.s_addr =
            settings.bind_given ? settings.bind_address.s_addr : htonl(INADDR_ANY);
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// Whether `to:port` can be reached from a socket bound to `from`: a relay
// bound to 127.0.0.1 cannot send to another host, and says so at the start
// rather than counting every datagram as a send error.
bool reachable(in_addr from, in_addr to, uint16_t port) {
    // Connecting a UDP socket sends nothing. It only makes the kernel look up a route from the
    // bound source address, which is enough to find an impossible pairing.
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = from;
    bool ok = probe >= 0 &&
              bind(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    address.sin_addr = to;
    address.sin_port = htons(port);
    ok = ok && connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    // close() may overwrite errno, and the caller prints it as the reason, so it is kept across
    // the cleanup.
    const int error = errno;
    if (probe >= 0)
        close(probe);
    errno = error;
    return ok;
}

// The socket every leg sends from, bound like the receivers (127.0.0.1 unless
// --bind says otherwise); the way back receives on it. -1 after a message.
int open_sender(const RelaySettings &settings) {
    // The source address gets its own buffer because inet_ntoa returns a static one, which a
    // second call in the same fprintf would overwrite.
    const auto refuse = [&settings](in_addr to, uint16_t port) {
        char from[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &settings.bind_address, from, sizeof from);
        fprintf(stderr, "impair_relay: %s:%u cannot be reached from %s: %s (give --bind)\n",
                inet_ntoa(to), port, from, strerror(errno));
    };
    if (!reachable(settings.bind_address, settings.out_address, settings.out_port)) {
        refuse(settings.out_address, settings.out_port);
        return -1;
    }
    if (settings.second.given &&
        !reachable(settings.bind_address, settings.second.address, settings.second.port)) {
        refuse(settings.second.address, settings.second.port);
        return -1;
    }
    // No port is set, so the system picks a free one. The receiver's answers come back to that
    // port, which is why run() can also poll this socket.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = settings.bind_address;
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        perror("impair_relay: sending socket");
        if (fd >= 0)
            close(fd);
        return -1;
    }
    const unsigned char ttl = static_cast<unsigned char>(settings.ttl);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    // Room for bursts: the socket does not block, so when this buffer is full sendto fails and the
    // datagram is counted as a send error.
    const int send_buffer = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    return fd;
}

// A datagram as the legs take it: numbered, its RTP sequence number read.
Datagram datagram_of(const std::vector<uint8_t> &buffer, size_t size, uint64_t index,
                     size_t &offset, size_t &payload_length) {
    // `offset` and `payload_length` are results: the span of the RTP payload, or the whole
    // datagram when it is not RTP. In that case `sequence` stays 0 and means nothing; readers must
    // look at `rtp` first.
    Datagram datagram;
    datagram.index = index;
    offset = 0;
    payload_length = size;
    datagram.rtp = rtp_payload_span(buffer.data(), size, offset, payload_length);
    if (datagram.rtp) {
        datagram.sequence = rtp_sequence(buffer.data());
    } else {
        offset = 0;
        payload_length = size;
    }
    // A copy of its own, because the next recvfrom overwrites the shared buffer.
    datagram.bytes.assign(buffer.begin(), buffer.begin() + static_cast<long>(size));
    return datagram;
}

// Runs all legs and FEC streams from one thread: run() polls, receive() and receive_back() fill
// the queues, send_due() empties them. It keeps a reference to the settings, which must outlive
// it, and it closes neither the record nor the logs; main does.
class Relay {
  public:
    Relay(const RelaySettings &settings, FILE *record, const std::array<FILE *, 3> &logs)
        : settings_(settings), record_(record),
          budget_(static_cast<size_t>(settings.queue_limit_mib) << 20) {
        // The order of these insertions matters: send_due() and summarize() take index 0 as the
        // first leg, and way_back() takes the last element. All legs draw on the same budget, so a
        // backlog on one leaves less for the others.
        legs_.emplace_back(settings.impairment, settings.outages, settings.delay_ms,
                           settings.jitter_ms, settings.out_address, settings.out_port, logs[0],
                           budget_);
        if (settings.second.given)
            legs_.emplace_back(settings.second.impairment, settings.second.outages,
                               settings.second.delay_ms, 0, settings.second.address,
                               settings.second.port, logs[1], budget_);
        // Counted before the way back is added. With a second leg and a way back, legs_ holds
        // three entries but forward_legs_ is 2, so media is never fed into the way back.
        forward_legs_ = legs_.size();
        // The way back learns where to go from the media's sender.
        if (settings.back.given)
            legs_.emplace_back(settings.back.impairment, settings.back.outages,
                               settings.back.delay_ms, 0, in_addr{}, 0, logs[2], budget_);
    }

    int run();

  private:
    bool open_sockets();
    void receive(int stream, Clock::time_point now);
    void receive_back(Clock::time_point now);
    void send_due(Clock::time_point now, bool all);
    bool queues_empty() const;
    void summarize(const Leg &leg, const char *name);
    // Null without a way back, so callers test it or, like receive_back(), run only when it
    // exists.
    Leg *way_back() { return settings_.back.given ? &legs_.back() : nullptr; }

    const RelaySettings &settings_;
    FILE *record_;
    QueueBudget budget_;
    std::deque<Leg> legs_; // the first leg, the second if any, then the way back if any
    size_t forward_legs_ = 0;
    int streams_ = 1;
    // Media first, then the FEC streams, received 2 and 4 ports above it.
    int in_fds_[3] = {-1, -1, -1};
    int out_fd_ = -1;
    // FEC datagrams skip the impairment model and the jitter. They all get the same fixed delay,
    // so adding at the end keeps the queue in due order.
    std::deque<Pending> fec_queue_;
    // Larger than any UDP payload, so no datagram is cut short.
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);
    uint64_t media_index_ = 0;
    uint64_t back_index_ = 0;
    uint64_t fec_relayed_ = 0;
    uint64_t fec_overflow_ = 0;
    // One count for all destinations, so each summary line shows the same total.
    uint64_t send_errors_ = 0;
    // Time zero for the outage windows of the forward legs, set by the first media datagram and
    // not by the relay's start.
    Clock::time_point first_arrival_{};
};

void Relay::receive(int stream, Clock::time_point now) {
    // Bounded per pass so that one busy port cannot starve the others.
    for (int count = 0; count < 256; ++count) {
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t length = recvfrom(in_fds_[stream], buffer_.data(), buffer_.size(), 0,
                                        reinterpret_cast<sockaddr *>(&from), &from_length);
        if (length < 0)
            return;
        const auto size = static_cast<size_t>(length);
        if (stream != 0) {
            // A FEC datagram over the budget is only counted. It has no event in the log, and
            // summarize() adds it to the first leg's overflow.
            if (!budget_.take(size)) {
                ++fec_overflow_;
                continue;
            }
            ++fec_relayed_;
            fec_queue_.push_back({now + std::chrono::milliseconds(settings_.delay_ms), stream,
                                  std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + length)});
            continue;
        }
        // Done for each media datagram, so the way back follows a sender that changes its address
        // or port.
        if (Leg *back = way_back()) {
            back->address = from.sin_addr;
            back->port = ntohs(from.sin_port);
        }
        size_t offset = 0;
        size_t payload_length = 0;
        Datagram datagram = datagram_of(buffer_, size, ++media_index_, offset, payload_length);
        if (datagram.index == 1)
            first_arrival_ = now;
        // Written before any leg sees the datagram, so the record holds the stream as it arrived,
        // without the relay's losses or reordering.
        if (record_ != nullptr)
            fwrite(buffer_.data() + offset, 1, payload_length, record_);
        // The other legs get copies first. The first leg comes last because it takes the datagram
        // by move, which would leave nothing to copy.
        for (size_t leg = 1; leg < forward_legs_; ++leg)
            legs_[leg].arrive(datagram, now - first_arrival_, now);
        legs_[0].arrive(std::move(datagram), now - first_arrival_, now);
    }
}

// What the first leg's destination sends to the relay's sending socket;
// anything from elsewhere is not of the conversation and is ignored.
void Relay::receive_back(Clock::time_point now) {
    Leg &back = *way_back();
    const Leg &first = legs_[0];
    for (int count = 0; count < 256; ++count) {
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t length = recvfrom(out_fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr *>(&from), &from_length);
        if (length < 0)
            return;
        if (from.sin_addr.s_addr != first.address.s_addr || ntohs(from.sin_port) != first.port)
            continue;
        size_t offset = 0;
        size_t payload_length = 0;
        back.arrive(datagram_of(buffer_, static_cast<size_t>(length), ++back_index_, offset,
                                payload_length),
                    Clock::duration{}, now);
    }
}

// Does not see datagrams an impairer still holds back for reordering, so it proves the end of the
// work only after every leg was flushed.
bool Relay::queues_empty() const {
    if (!fec_queue_.empty())
        return false;
    for (const Leg &leg : legs_)
        if (!leg.queue.empty())
            return false;
    return true;
}

// Merges the queues by comparing their heads, which is enough because each queue is in due order.
// With `all` set it ignores the due times and empties everything.
void Relay::send_due(Clock::time_point now, bool all) {
    const auto send_one = [this](const Pending &pending, const Leg &leg) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr = leg.address;
        // Legs queue their datagrams as stream 0, so only FEC is shifted: with a destination port
        // of 5000, stream 1 goes to 5002 and stream 2 to 5004.
        address.sin_port = htons(static_cast<uint16_t>(leg.port + 2 * pending.stream));
        // The way back has nowhere to go before the first media datagram.
        if (leg.port == 0 ||
            sendto(leg.fd, pending.bytes.data(), pending.bytes.size(), 0,
                   reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0)
            ++send_errors_;
    };
    // Everything leaves in due order, across the legs and the FEC streams.
    for (;;) {
        std::deque<Pending> *earliest = nullptr;
        const Leg *leg_of = nullptr;
        for (Leg &leg : legs_)
            if (!leg.queue.empty() &&
                (earliest == nullptr || leg.queue.front().due < earliest->front().due)) {
                earliest = &leg.queue;
                leg_of = &leg;
            }
        // The strict comparison lets a leg go before FEC that is due at the same instant. FEC goes
        // only to the first leg's destination.
        if (!fec_queue_.empty() &&
            (earliest == nullptr || fec_queue_.front().due < earliest->front().due)) {
            earliest = &fec_queue_;
            leg_of = &legs_[0];
        }
        if (earliest == nullptr || (!all && earliest->front().due > now))
            return;
        send_one(earliest->front(), *leg_of);
        // Given back whether or not the send worked, and before the pop destroys the bytes whose
        // size is needed. It must match what take() was given.
        budget_.give_back(earliest->front().bytes.size());
        earliest->pop_front();
    }
}

void Relay::summarize(const Leg &leg, const char *name) {
    // The impairer never saw outage drops and counted overflow as sent, so both are corrected
    // below. If it received 95, dropped 10 and sent 85, with 5 outage drops and 3 overflows, the
    // line says received 100, sent 82, dropped 18.
    const ImpairmentTotals &totals = leg.impairer.totals();
    char first[24] = "-";
    if (leg.first_sequence >= 0)
        snprintf(first, sizeof first, "%ld", leg.first_sequence);
    const bool first_leg = &leg == &legs_[0];
    // Beyond the fixed counts, those that only some runs have.
    char extra[96] = "";
    int at = 0;
    if (!leg.outages.empty())
        at = snprintf(extra, sizeof extra, " outage %llu",
                      static_cast<unsigned long long>(leg.outage_dropped));
    const uint64_t overflow = leg.overflow + (first_leg ? fec_overflow_ : 0);
    if (overflow > 0)
        snprintf(extra + at, sizeof extra - static_cast<size_t>(at), " overflow %llu",
                 static_cast<unsigned long long>(overflow));
    char summary[320];
    // loss_proof searches the log for "summary received " and " first ", so this wording is a
    // format to keep.
    snprintf(summary, sizeof summary,
             "%ssummary received %llu sent %llu dropped %llu duplicated %llu moved %llu fec %llu "
             "send_errors %llu first %s%s",
             name, static_cast<unsigned long long>(totals.received + leg.outage_dropped),
             static_cast<unsigned long long>(totals.sent - leg.overflow),
             static_cast<unsigned long long>(totals.dropped + leg.outage_dropped + leg.overflow),
             static_cast<unsigned long long>(totals.duplicated),
             static_cast<unsigned long long>(totals.moved),
             static_cast<unsigned long long>(first_leg ? fec_relayed_ : 0),
             static_cast<unsigned long long>(send_errors_), first, extra);
    // The log belongs to one leg, so the leg's name is skipped there and appears only on standard
    // output.
    if (leg.log != nullptr)
        fprintf(leg.log, "%s\n", summary + strlen(name));
    printf("%s\n", summary);
}

// The sending socket first, so that once the receivers are bound (what a
// test waits for) every socket is in place.
bool Relay::open_sockets() {
    out_fd_ = open_sender(settings_);
    if (out_fd_ < 0)
        return false;
    streams_ = settings_.fec ? 3 : 1;
    for (int stream = 0; stream < streams_; ++stream) {
        in_fds_[stream] =
            open_receiver(settings_, static_cast<uint16_t>(settings_.in_port + 2 * stream));
        if (in_fds_[stream] < 0) {
            fprintf(stderr, "impair_relay: port %u: %s\n", settings_.in_port + 2 * stream,
                    strerror(errno));
            return false;
        }
    }
    // Answers leave from the media receiving socket, so the sender sees them come from the port it
    // sends to.
    for (size_t leg = 0; leg < legs_.size(); ++leg)
        legs_[leg].fd = leg < forward_legs_ ? out_fd_ : in_fds_[0];
    return true;
}

int Relay::run() {
    if (!open_sockets())
        return 1;
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(settings_.max_seconds);
    const auto idle = std::chrono::milliseconds(settings_.idle_exit_ms);
    // The idle limit counts only once something has arrived; until then the relay waits for a
    // stream up to the deadline.
    bool traffic = false;
    Clock::time_point last_arrival = started;
    pollfd fds[4];
    for (int stream = 0; stream < streams_; ++stream)
        fds[stream] = {in_fds_[stream], POLLIN, 0};
    // The way back's socket, after the receivers; the stream's end is theirs.
    const int polled = way_back() != nullptr ? streams_ + 1 : streams_;
    fds[streams_] = {out_fd_, POLLIN, 0};
    while (stop_requested == 0) {
        auto now = Clock::now();
        if (now >= deadline)
            break;
        // Flushed datagrams still get their leg's delay, so the loop goes on until the queues have
        // drained instead of leaving at once.
        if (traffic && now - last_arrival >= idle) {
            // The stream has ended: what is held back goes out now.
            for (Leg &leg : legs_)
                leg.flush(now);
            if (queues_empty())
                break;
        }
        auto wake = std::min(deadline, now + std::chrono::milliseconds(50));
        if (traffic)
            wake = std::min(wake, last_arrival + idle);
        for (const Leg &leg : legs_)
            if (!leg.queue.empty())
                wake = std::min(wake, leg.queue.front().due);
        if (!fec_queue_.empty())
            wake = std::min(wake, fec_queue_.front().due);
        // Rounded down, so with 0.7 ms left poll does not wait and the loop comes round again
        // until the datagram is due. The clamp matters for a time already past: a negative timeout
        // would make poll wait forever.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        const int ready = poll(fds, static_cast<nfds_t>(polled),
                               static_cast<int>(std::clamp<long long>(wait, 0, 50)));
        // Read again because poll may have slept; an old value would shorten the delay of what
        // just arrived.
        now = Clock::now();
        if (ready > 0) {
            for (int stream = 0; stream < streams_; ++stream) {
                if ((fds[stream].revents & POLLIN) != 0) {
                    receive(stream, now);
                    traffic = true;
                    last_arrival = now;
                }
            }
            if (polled > streams_ && (fds[streams_].revents & POLLIN) != 0)
                receive_back(now);
        }
        // After receiving, so a datagram without delay leaves in the same pass.
        send_due(now, false);
    }
    // A deadline or a signal can leave datagrams held or queued. They are sent now without waiting
    // for their due times, before the summaries so that the totals include them.
    for (Leg &leg : legs_)
        leg.flush(Clock::now());
    send_due(Clock::now(), true);
    summarize(legs_[0], "");
    if (forward_legs_ > 1)
        summarize(legs_[1], "leg b ");
    if (way_back() != nullptr)
        summarize(*way_back(), "back ");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    RelaySettings settings;
    const int parsed = parse_relay_options(argc, argv, settings);
    if (parsed == 2) {
        printf(RELAY_USAGE, argv[0]);
        return 0;
    }
    if (parsed != 0)
        return 1;
    FILE *record = nullptr;
    if (settings.record_path != nullptr &&
        (record = fopen(settings.record_path, "wb")) == nullptr) {
        perror(settings.record_path);
        return 1;
    }
    // The first leg's log, the second leg's, the way back's.
    const std::array<const char *, 3> log_paths = {settings.log_path, settings.second.log_path,
                                                   settings.back.log_path};
    std::array<FILE *, 3> logs = {nullptr, nullptr, nullptr};
    for (size_t i = 0; i < logs.size(); ++i) {
        if (log_paths[i] != nullptr && (logs[i] = fopen(log_paths[i], "w")) == nullptr) {
            perror(log_paths[i]);
            return 1;
        }
    }
    // Installed before run(), whose poll a signal interrupts, so a stop request is noticed without
    // waiting out the timeout.
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    Relay relay(settings, record, logs);
    const int status = relay.run();
    // Buffered output may fail to reach the disk only at this point, so a failed close makes the
    // exit status 1 even after a good run.
    if (record != nullptr && fclose(record) != 0) {
        perror(settings.record_path);
        return 1;
    }
    for (size_t i = 0; i < logs.size(); ++i) {
        if (logs[i] != nullptr && fclose(logs[i]) != 0) {
            perror(log_paths[i]);
            return 1;
        }
    }
    return status;
}
