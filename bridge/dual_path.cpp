// tsfeed -r over two networks: both sockets in one poll loop, batched
// receives, the merge by sequence number, then the RTP check and the device
// write exactly as with one path.
#include "dual_path.h"

#include "board_number.h"
#include "bridge.h"
#include "dual_path_options.h"
#include "receive_io.h"
#include "rtp_header.h"
#include "rtp_receiver.h"
#include "udp_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int RTP_DATAGRAM_MAX = 1392;
// Datagrams taken per receive call when several wait.
constexpr int BATCH = 32;
constexpr int MAX_SKEW_MS = 1000;
// How long the receive loop gathers datagrams between rounds while the
// stream flows: about 19 copies per path at 200 Mbit/s, far less than the
// socket buffers hold, and a small part of any skew window.
constexpr int64_t GATHER_US = 1000;
constexpr int BATCHES_PER_ROUND = 8;

bool parse_sender(const char *text, uint32_t &address, uint16_t &port) {
    char host[INET_ADDRSTRLEN] = {};
    const char *colon = strchr(text, ':');
    const size_t host_length = colon != nullptr ? static_cast<size_t>(colon - text) : strlen(text);
    if (host_length == 0 || host_length >= sizeof host)
        return false;
    memcpy(host, text, host_length);
    in_addr parsed{};
    if (inet_pton(AF_INET, host, &parsed) != 1 || parsed.s_addr == 0) // dotted quads only
        return false;
    long number = 0;
    if (colon != nullptr && !parse_decimal_in_range(colon + 1, 1, 65535, number))
        return false;
    address = parsed.s_addr;
    port = static_cast<uint16_t>(number);
    return true;
}

int64_t microseconds_of(const timespec &time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000 + time.tv_nsec / 1000;
}

int64_t clock_us(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return microseconds_of(now);
}

// Pauses until `deadline_us` of the monotonic clock; a signal ends it early.
void wait_until_us(int64_t deadline_us) {
    if (clock_us(CLOCK_MONOTONIC) >= deadline_us)
        return;
    const timespec until{static_cast<time_t>(deadline_us / 1000000),
                         static_cast<long>(deadline_us % 1000000 * 1000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

// One path's socket with its batch of receive buffers.
struct PathSocket {
    int fd = -1;
    uint16_t port = 0;
    uint32_t from_address = 0;
    uint16_t from_port = 0;
    uint64_t other_senders = 0;
    uint8_t buffers[BATCH][RTP_DATAGRAM_MAX];
    sockaddr_in senders[BATCH];
    iovec vectors[BATCH];
    mmsghdr headers[BATCH];
    // The kernel's arrival time of each datagram: the window counts from
    // when a copy came, not from when a loaded board got round to it.
    alignas(cmsghdr) uint8_t controls[BATCH][CMSG_SPACE(sizeof(timespec))];

    void prepare() {
        for (int i = 0; i < BATCH; ++i) {
            vectors[i] = {buffers[i], RTP_DATAGRAM_MAX};
            headers[i] = {};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            headers[i].msg_hdr.msg_name = &senders[i];
        }
    }
    // Receives what waits, up to a batch; the count, or -1 with errno.
    int receive_batch() {
        for (int i = 0; i < BATCH; ++i) {
            headers[i].msg_hdr.msg_namelen = sizeof senders[i];
            headers[i].msg_hdr.msg_control = controls[i];
            headers[i].msg_hdr.msg_controllen = sizeof controls[i];
        }
        return recvmmsg(fd, headers, BATCH, MSG_DONTWAIT, nullptr);
    }
    // Arrival of datagram `i` on the monotonic clock (`realtime_offset`: the
    // wall clock minus the monotonic one), or `now` without a time stamp.
    int64_t arrival(int i, int64_t now, int64_t realtime_offset) {
        for (cmsghdr *c = CMSG_FIRSTHDR(&headers[i].msg_hdr); c != nullptr;
             c = CMSG_NXTHDR(&headers[i].msg_hdr, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                return std::min(now, microseconds_of(stamp) - realtime_offset);
            }
        return now;
    }
    bool from_wanted_sender(int i) const {
        return (from_address == 0 || senders[i].sin_addr.s_addr == from_address) &&
               (from_port == 0 || ntohs(senders[i].sin_port) == from_port);
    }
};

// Hands one datagram on: RTP version 2 with a whole fixed header goes into
// the merge, anything else straight to the check for its message.
bool take_datagram(PathMerger &merger, int path, const uint8_t *bytes, int length, int64_t now,
                   MergedOutput &output) {
    if (length < RTP_HEADER_SIZE || rtp_version(bytes) != 2)
        return output.deliver(bytes, length);
    return merger.arrive(path, rtp_sequence(bytes), bytes, length, now, output);
}

} // namespace

bool MergedOutput::deliver(const uint8_t *datagram, int length) {
    // Datagrams that are not RTP never reach the merge; they get their
    // message here, in arrival order.
    const int payload_at = check_rtp_datagram(state_, datagram, length, io_.messages());
    if (payload_at < 0)
        return true;
    const int payload_length = length - payload_at;
    const ssize_t written =
        io_.write_device(datagram + payload_at, static_cast<size_t>(payload_length));
    if (written != payload_length) {
        result = report_failed_write(io_.messages(), payload_length, written);
        return false;
    }
    if (!io_.count_written(static_cast<uint32_t>(written))) {
        io_.messages().say("%s", STATISTICS_OUTPUT_CLOSED);
        result = EPIPE;
        return false;
    }
    return true;
}

bool take_dual_path_option(DualPathOptions &options, int code, const char *argument) {
    const char **slot = nullptr;
    switch (code) {
    case OPTION_SECOND_PORT:
        slot = &options.second_port;
        break;
    case OPTION_SECOND_GROUP:
        slot = &options.second_group;
        break;
    case OPTION_SECOND_SOURCE:
        slot = &options.second_source;
        break;
    case OPTION_SECOND_INTERFACE:
        slot = &options.second_interface;
        break;
    case OPTION_SECOND_FROM:
        slot = &options.second_from;
        break;
    case OPTION_PATH_SKEW:
        slot = &options.path_skew;
        break;
    default:
        return false;
    }
    *slot = argument;
    return true;
}

bool dual_path_asked(const BridgeSettings &settings) {
    const DualPathOptions &o = settings.dual_path;
    return o.second_port != nullptr || o.second_group != nullptr || o.second_source != nullptr ||
           o.second_interface != nullptr || o.second_from != nullptr || o.path_skew != nullptr;
}

bool resolve_dual_path(const BridgeSettings &settings, DualPathSettings &dual, FILE *err) {
    dual = DualPathSettings{};
    // The file feed and the test pattern take no port: nothing to check.
    if (!dual_path_asked(settings) || settings.source_path != nullptr)
        return true;
    const DualPathOptions &o = settings.dual_path;
    if (o.second_port == nullptr) {
        fprintf(err, "--second-group, --second-source, --second-interface, --second-from and "
                     "--path-skew need --second-port\n");
        return false;
    }
    if (settings.rtp == 0 || settings.offload_source != 0) {
        fprintf(err,
                "--second-port %s: two paths are merged in the RTP receive mode only (-r, "
                "without -h)\n",
                o.second_port);
        return false;
    }
    long number = 0;
    if (!parse_decimal_in_range(o.second_port, 1, 65535, number)) {
        fprintf(err, "--second-port %s: give a UDP port from 1 to 65535\n", o.second_port);
        return false;
    }
    dual.second_port = static_cast<uint16_t>(number);
    const MulticastOptions second{o.second_group, o.second_source, o.second_interface, nullptr};
    if (!resolve_multicast_options(second, dual.second_multicast, err)) {
        fprintf(err, "(the options of the second path: --second-group, --second-source, "
                     "--second-interface)\n");
        return false;
    }
    // One port serves both paths only when each socket is bound to a group
    // of its own; otherwise the second socket would take the first's datagrams.
    const auto first_port = static_cast<uint16_t>(settings.port);
    if (dual.second_port == first_port &&
        (settings.multicast.group == 0 || dual.second_multicast.group == 0 ||
         settings.multicast.group == dual.second_multicast.group)) {
        fprintf(err,
                "--second-port %s: the first path receives on that port (give each path a "
                "port, or a group, of its own)\n",
                o.second_port);
        return false;
    }
    if (o.second_from != nullptr &&
        !parse_sender(o.second_from, dual.second_from_address, dual.second_from_port)) {
        fprintf(err, "--second-from %s: give an IPv4 address, optionally with :PORT\n",
                o.second_from);
        return false;
    }
    if (o.path_skew != nullptr) {
        if (!parse_decimal_in_range(o.path_skew, 0, MAX_SKEW_MS, number)) {
            fprintf(err, "--path-skew %s: give milliseconds from 0 to %d\n", o.path_skew,
                    MAX_SKEW_MS);
            return false;
        }
        dual.skew_ms = static_cast<int>(number);
    }
    return true;
}

void report_dual_path(const PathMerger &merger, const uint16_t (&ports)[PathMerger::PATHS],
                      const uint64_t (&other_senders)[PathMerger::PATHS], StatsFormat format,
                      FILE *out, FILE *err) {
    const auto n = [](uint64_t value) { return static_cast<unsigned long long>(value); };
    for (int path = 0; path < PathMerger::PATHS; ++path) {
        const PathCounters &c = merger.path(path);
        fprintf(err, "Path %d (port %u): received %llu, missing %llu, late %llu, duplicates %llu",
                path + 1, ports[path], n(c.received), n(c.missing), n(c.late), n(c.duplicates));
        if (other_senders[path] != 0)
            fprintf(err, ", from other senders %llu", n(other_senders[path]));
        fputc('\n', err);
    }
    fprintf(err, "Merged: delivered %llu, lost %llu\n", n(merger.merged().delivered),
            n(merger.merged().lost));
    if (format != StatsFormat::json)
        return;
    // On a line of its own, after whatever the bitrate meter left.
    fputs("\n{\"paths\":[", out);
    for (int path = 0; path < PathMerger::PATHS; ++path) {
        const PathCounters &c = merger.path(path);
        fprintf(out,
                "%s{\"path\":%d,\"port\":%u,\"received\":%llu,\"missing\":%llu,\"late\":%llu,"
                "\"duplicates\":%llu,\"other_senders\":%llu}",
                path == 0 ? "" : ",", path + 1, ports[path], n(c.received), n(c.missing), n(c.late),
                n(c.duplicates), n(other_senders[path]));
    }
    fprintf(out, "],\"merged\":{\"delivered\":%llu,\"lost\":%llu}}\n", n(merger.merged().delivered),
            n(merger.merged().lost));
    fflush(out);
}

namespace {

// Receives on both paths and merges until a stop signal or a failure; the
// device writes, the meter and the messages go through the receive seam, the
// messages into the bounded console queue, which is written out before the
// stop's report. Returns the mode's result.
int merge_paths(PathSocket *paths, PathMerger &merger, int device, GroupMembership *memberships) {
    // The seam's own receive is not used: the paths receive in batches.
    SystemReceiveIo io(-1, device, memberships[0]);
    MergedOutput output(io);

    pollfd waiting[PathMerger::PATHS];
    for (int path = 0; path < PathMerger::PATHS; ++path) {
        paths[path].prepare();
        waiting[path] = {paths[path].fd, POLLIN, 0};
    }
    io.count_written(0);
    // An interface that goes and comes back is looked for once a second.
    const bool watching = memberships[0].watching() || memberships[1].watching();
    int result = 0;
    bool going = true;
    // While the stream flows the loop wakes once a gathering time and takes
    // what each socket holds in batches, instead of waking for every copy:
    // the wake-up, not the receive, is the cost of a datagram. Only a round
    // that finds both sockets empty waits in poll for the next datagram.
    bool flowing = false;
    bool drained = true;
    int64_t round_start = 0;
    while (going) {
        int ready = PathMerger::PATHS;
        if (flowing && drained) {
            // SIGINT ends the pause early; the round below still runs. After
            // a round that left datagrams waiting, the next one starts at once.
            wait_until_us(round_start + GATHER_US);
        } else if (drained) {
            const int64_t deadline = merger.next_deadline();
            int timeout = -1;
            if (deadline != INT64_MAX)
                timeout = static_cast<int>(
                    std::max<int64_t>(0, (deadline - clock_us(CLOCK_MONOTONIC) + 999) / 1000));
            if (watching && (timeout < 0 || timeout > GroupMembership::CHECK_EVERY_MS))
                timeout = static_cast<int>(GroupMembership::CHECK_EVERY_MS);
            ready = poll(waiting, PathMerger::PATHS, timeout);
            // SIGINT interrupts the wait: as with one path, the mode goes on
            // to the next datagram and stops after it.
            if (ready < 0 && errno != EINTR) {
                result = errno;
                io.messages().say("Cannot recv %d bytes from UDP socket: %s\n", RTP_DATAGRAM_MAX,
                                  strerror(result));
                break;
            }
        }
        if (watching)
            for (int path = 0; path < PathMerger::PATHS; ++path)
                memberships[path].keep(monotonic_ms(), io.messages());
        const int64_t now = clock_us(CLOCK_MONOTONIC);
        const int64_t realtime_offset = clock_us(CLOCK_REALTIME) - now;
        round_start = now;
        bool handled = false;
        int received = 0;
        drained = true;
        for (int path = 0; path < PathMerger::PATHS && going && ready > 0; ++path) {
            if (!flowing && waiting[path].revents == 0)
                continue;
            PathSocket &socket = paths[path];
            // Gaps are given up below only once both sockets are empty: a
            // copy that came in time but still waits in one must not be given
            // up. A flooded socket yields after a few batches to the other.
            for (int batch = 0, got = BATCH; got == BATCH && going; ++batch) {
                if (batch == BATCHES_PER_ROUND) {
                    drained = false;
                    break;
                }
                got = socket.receive_batch();
                if (got < 0) {
                    if (errno == EAGAIN || errno == EINTR)
                        break;
                    result = errno;
                    io.messages().say("Cannot recv %d bytes from UDP socket: %s\n",
                                      RTP_DATAGRAM_MAX, strerror(result));
                    going = false;
                    break;
                }
                received += got;
                for (int i = 0; i < got; ++i) {
                    if (!socket.from_wanted_sender(i)) {
                        ++socket.other_senders;
                        continue;
                    }
                    handled = true;
                    if (!take_datagram(merger, path, socket.buffers[i],
                                       static_cast<int>(socket.headers[i].msg_len),
                                       socket.arrival(i, now, realtime_offset), output)) {
                        result = output.result;
                        going = false;
                        break;
                    }
                }
            }
        }
        flowing = received > 0;
        if (going && drained && !merger.expire(clock_us(CLOCK_MONOTONIC), output)) {
            result = output.result;
            going = false;
        }
        if (handled && keep_running == 0)
            going = false;
    }
    // What waits in the window goes out at the stop, unless the device failed.
    if (result == 0 && !merger.finish(output))
        result = output.result;
    return result;
}

} // namespace

int receive_dual_path(const BridgeSettings &settings, int16_t port) {
    DualPathSettings dual;
    if (!resolve_dual_path(settings, dual, stderr))
        return 1;
    const int device = open_tsdma_device(settings);
    if (device < 0)
        return 1;
    // Two paths' batches are too big for the stack of a small board.
    const auto paths = std::make_unique<PathSocket[]>(PathMerger::PATHS);
    int status = 0;
    // Each path's sender filter is the kernel's as well (a connected socket),
    // as for the single path; the check on each datagram below stays for the
    // counters.
    SenderSettings second_sender;
    second_sender.from = dual.second_from_address;
    second_sender.from_port = dual.second_from_port;
    GroupMembership memberships[PathMerger::PATHS];
    paths[0].fd = open_receive_socket(port, settings.multicast, settings.sender,
                                      settings.socket_tuning, status, memberships[0], STOP_SIGNAL);
    if (paths[0].fd >= 0)
        paths[1].fd =
            open_receive_socket(dual.second_port, dual.second_multicast, second_sender,
                                settings.socket_tuning, status, memberships[1], STOP_SIGNAL);
    if (paths[0].fd < 0 || paths[1].fd < 0) {
        if (paths[0].fd >= 0)
            close(paths[0].fd);
        close(device);
        return status;
    }
    const int on = 1;
    for (int path = 0; path < PathMerger::PATHS; ++path)
        setsockopt(paths[path].fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    paths[0].port = static_cast<uint16_t>(port);
    paths[1].port = dual.second_port;
    paths[0].from_address = settings.sender.from;
    paths[0].from_port = settings.sender.from_port;
    paths[1].from_address = dual.second_from_address;
    paths[1].from_port = dual.second_from_port;
    install_stop_handler();

    PathMerger merger(static_cast<int64_t>(dual.skew_ms) * 1000);
    const int result = merge_paths(paths.get(), merger, device, memberships);
    const uint16_t ports[PathMerger::PATHS] = {paths[0].port, paths[1].port};
    const uint64_t others[PathMerger::PATHS] = {paths[0].other_senders, paths[1].other_senders};
    report_dual_path(merger, ports, others, settings.stats, stdout, stderr);
    for (int path = 0; path < PathMerger::PATHS; ++path)
        close(paths[path].fd);
    close(device);
    return result;
}
