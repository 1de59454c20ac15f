// PCR arrival probe: starts a sender toward 127.0.0.1, timestamps its
// datagrams in the kernel, parses the PCRs in what arrives and prints one line
// of figures on how well the arrivals follow the stream's own clock:
//
//   PCRs  err p50  err p99  err max (us)  max from first (us)  rate error (ppm)
//   CPU s per stream s  longest PCR gap (ms)  busiest 100 ms (Mbit/s)  re-anchorings
//   first-byte err p99 (us)  delay factor median  max (ms)
//
// A PCR packet is expected (PCR - first PCR) / 27 MHz after the first PCR
// packet arrived. At a discontinuity (flagged, backwards, or more than 1 s
// forward) the expected time goes on at the rate of the interval before, so a
// re-anchored stream is measured across the jump. "Max from first" is the
// largest difference between arrival and expectation over the whole run. The
// error percentiles leave out the first `-w` seconds (senders that fill a
// buffer first burst there) and take the difference less its median, so a
// sender that starts with a burst is judged on its steady pace; the rate
// error is over the same window, positive when faster than the PCR says.
// CPU is the sender's process group's, per second of the stream's PCR span.
//
// RFC 2250 and SMPTE 2022-2 time a datagram by its first byte. The first-byte
// error of a PCR packet is its datagram's arrival against the time its
// datagram's first packet is due on the PCR clock (the packets between two
// PCRs placed linearly), taken as the PCR error. The delay factor (RFC 4445)
// is that of a virtual buffer drained at the pace of the PCR clock, in time:
// over each second after the warm-up, the largest lead of a datagram's end
// over its arrival less the smallest lead of its first byte; the median and
// the largest of the seconds.
//
// Usage: pcr_probe [-s max_seconds] [-w warmup_seconds] [-P pid] -- sender args...
// Every "@PORT@" in the sender's arguments becomes the media port; PORT + 2 and
// PORT + 4 are bound too, so FEC is received and not refused.
#include <algorithm>
#include <cmath>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "probe_sockets.h"
#include "rtp_header.h"
#include "ts_packet.h"

namespace {

struct Sample {
    double time;
    int64_t index; // TS packets received before this one
    int64_t pcr;
    bool discontinuity;
    size_t datagram;
};

struct Arrival {
    double time;
    size_t ts_bytes;
    int64_t first; // index of its first stream packet (as Sample::index)
    int64_t packets;
};

struct Receiver {
    int pid = -1; // the PCR PID; the first one met unless given
    int64_t packets = 0;
    std::vector<Sample> samples;
    std::vector<Arrival> arrivals;

    void take(const unsigned char *data, size_t length, double time) {
        const auto packet_size = static_cast<size_t>(TS_PACKET_SIZE);
        size_t at = 0;
        if (length % packet_size != 0 || !ts_has_sync(data)) { // RTP: skip the header and CSRCs
            if (length < static_cast<size_t>(RTP_HEADER_SIZE))
                return;
            at = static_cast<size_t>(rtp_header_length(data));
            if (rtp_has_extension(data) && at + 4 <= length)
                at += 4 + 4 * static_cast<size_t>(get_be16(data + at + 2));
        }
        arrivals.push_back({time, length > at ? length - at : 0, packets + 1, 0});
        for (; at + packet_size <= length; at += packet_size) {
            const unsigned char *p = data + at;
            // A packet that only announces a discontinuity was inserted by the
            // sender where a pass starts: it has no place on the file's clock.
            if (inserted_discontinuity(p))
                continue;
            ++packets;
            ++arrivals.back().packets;
            if (!ts_has_sync(p) || !ts_has_pcr(p))
                continue;
            const int packet_pid = ts_pid(p);
            if (pid < 0)
                pid = packet_pid;
            if (packet_pid != pid)
                continue;
            samples.push_back({time, packets, ts_pcr(p), ts_discontinuity(p), arrivals.size() - 1});
        }
    }

    // An adaptation field alone whose only flag is the discontinuity.
    static bool inserted_discontinuity(const unsigned char *p) {
        return ts_adaptation_field_control(p) == TS_AFC_ADAPTATION &&
               ts_adaptation_length(p) >= 1 && p[5] == 0x80;
    }
};

// CPU seconds of the processes in group `group` (those still running, with
// the children they reaped).
double group_cpu_seconds(pid_t group) {
    double total = 0.0;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return 0.0;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (const dirent *entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        char path[300];
        snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        FILE *file = fopen(path, "r");
        if (file == nullptr)
            continue;
        char line[1024];
        const size_t got = fread(line, 1, sizeof line - 1, file);
        fclose(file);
        line[got] = '\0';
        const char *after = strrchr(line, ')');
        if (after == nullptr)
            continue;
        // Fields from 3 on: state ppid pgrp ... utime(14) stime(15) cutime(16) cstime(17).
        char state = 0;
        long ppid = 0, pgrp = 0, skip = 0;
        unsigned long utime = 0, stime = 0;
        long cutime = 0, cstime = 0;
        if (sscanf(after + 2, "%c %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %lu %lu %ld %ld", &state,
                   &ppid, &pgrp, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &utime,
                   &stime, &cutime, &cstime) == 15 &&
            pgrp == group)
            total += static_cast<double>(utime + stime) / tick +
                     static_cast<double>(cutime + cstime) / tick;
    }
    closedir(proc);
    return total;
}

// Seconds after the first PCR packet at which stream packet `index` is due:
// linear between the PCRs' expected times, beyond either end at the rate of
// the nearest interval.
double due_at(const std::vector<Sample> &s, const std::vector<double> &expected_at, double index) {
    size_t i =
        static_cast<size_t>(std::upper_bound(s.begin(), s.end(), index,
                                             [](double value, const Sample &sample) {
                                                 return value < static_cast<double>(sample.index);
                                             }) -
                            s.begin());
    i = std::clamp<size_t>(i, 1, s.size() - 1);
    const auto from = static_cast<double>(s[i - 1].index);
    const auto to = static_cast<double>(s[i].index);
    return expected_at[i - 1] +
           (index - from) * (expected_at[i] - expected_at[i - 1]) / (to - from);
}

// The delay factor (seconds) of each whole second of arrivals from `from`
// to `until` (seconds after the first PCR packet).
std::vector<double> delay_factors(const std::vector<Sample> &s,
                                  const std::vector<double> &expected_at,
                                  const std::vector<Arrival> &arrivals, double from, double until) {
    std::vector<double> factors;
    double window = from, most_lead = -1e9, least_lead = 1e9;
    for (const Arrival &a : arrivals) {
        const double at = a.time - s[0].time;
        if (a.packets == 0 || at < from)
            continue;
        if (at >= window + 1.0) {
            if (window + 1.0 > until)
                break;
            if (most_lead > -1e9)
                factors.push_back(most_lead - least_lead);
            window += std::floor(at - window);
            most_lead = -1e9, least_lead = 1e9;
        }
        const auto first = static_cast<double>(a.first);
        least_lead = std::min(least_lead, due_at(s, expected_at, first) - at);
        most_lead = std::max(most_lead,
                             due_at(s, expected_at, first + static_cast<double>(a.packets)) - at);
    }
    return factors;
}

} // namespace

int main(int argc, char **argv) {
    double max_seconds = 30.0;
    double warmup = 1.0;
    Receiver receiver;
    int option;
    while ((option = getopt(argc, argv, "+s:w:P:")) != -1) {
        if (option == 's')
            max_seconds = strtod(optarg, nullptr);
        else if (option == 'w')
            warmup = strtod(optarg, nullptr);
        else if (option == 'P')
            receiver.pid = static_cast<int>(strtol(optarg, nullptr, 0));
        else
            return 2;
    }
    if (optind < argc && strcmp(argv[optind], "--") == 0)
        ++optind;
    if (!(max_seconds > 0.0) || max_seconds > 600.0 || optind >= argc) {
        fprintf(stderr, "Usage: %s [-s max_seconds] [-P pid] -- sender args (@PORT@)\n", argv[0]);
        return 2;
    }
    int fds[3];
    uint16_t port = 0;
    if (!probe::bind_ports(fds, port)) {
        fprintf(stderr, "no free ports\n");
        return 1;
    }
    std::vector<std::string> words(argv + optind, argv + argc);
    for (auto &word : words)
        for (size_t at = word.find("@PORT@"); at != std::string::npos; at = word.find("@PORT@"))
            word.replace(at, 6, std::to_string(port));
    std::vector<char *> sender_argv;
    for (auto &word : words)
        sender_argv.push_back(word.data());
    sender_argv.push_back(nullptr);

    const double started = probe::realtime_seconds();
    const pid_t sender = fork();
    if (sender == 0) {
        setpgid(0, 0); // a group of its own, whose CPU is counted and which is stopped
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execvp(sender_argv[0], sender_argv.data());
        _exit(127);
    }
    setpgid(sender, sender);
    const auto take_media = [&receiver](const unsigned char *data, size_t length, double time) {
        receiver.take(data, length, time);
    };
    // Until the sender ends (and what it sent has drained) or the time is up.
    int status = 0;
    rusage usage{};
    double group_cpu = 0.0;
    bool ended = false;
    double ended_at = 0.0;
    while (probe::realtime_seconds() < started + max_seconds) {
        pollfd ready[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLIN, 0}};
        if (poll(ready, 3, 50) < 0 && errno != EINTR)
            break;
        probe::drain(fds[0], take_media);
        probe::discard(fds[1]);
        probe::discard(fds[2]);
        const double cpu_now = group_cpu_seconds(sender);
        group_cpu = std::max(group_cpu, cpu_now);
        if (!ended && wait4(sender, &status, WNOHANG, &usage) == sender) {
            ended = true;
            ended_at = probe::realtime_seconds();
        }
        if (ended && probe::realtime_seconds() > ended_at + 0.3)
            break;
    }
    if (!ended) {
        group_cpu = std::max(group_cpu, group_cpu_seconds(sender));
        kill(-sender, SIGKILL);
        wait4(sender, &status, 0, &usage);
    }
    const double lifetime = probe::realtime_seconds() - started;
    probe::drain(fds[0], take_media);

    const auto &s = receiver.samples;
    if (s.size() < 3) {
        fprintf(stderr, "too few PCRs: %zu\n", s.size());
        return 1;
    }
    std::vector<double> offsets; // arrival after the first less expected, per PCR
    std::vector<double> expected_at;
    double expected = 0.0;   // seconds after the first PCR packet
    double per_packet = 0.0; // seconds per packet of the latest regular interval
    int reanchored = 0;
    double longest_gap = 0.0;
    double from_first = 0.0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i > 0) {
            const int64_t step = ((s[i].pcr - s[i - 1].pcr) % PCR_WRAP + PCR_WRAP) % PCR_WRAP;
            const auto packets = static_cast<double>(s[i].index - s[i - 1].index);
            if (!s[i].discontinuity && step > 0 && step <= PCR_HZ) {
                expected += static_cast<double>(step) / PCR_HZ;
                per_packet = static_cast<double>(step) / PCR_HZ / packets;
            } else {
                expected += per_packet * packets;
                ++reanchored;
            }
            longest_gap = std::max(longest_gap, s[i].time - s[i - 1].time);
        }
        offsets.push_back(s[i].time - s[0].time - expected);
        expected_at.push_back(expected);
        from_first = std::max(from_first, std::abs(offsets.back()) * 1e6);
        if (getenv("PCR_PROBE_DUMP") != nullptr)
            fprintf(stderr, "%zu %lld %.6f %.6f\n", i, static_cast<long long>(s[i].index),
                    s[i].time - s[0].time, expected);
    }
    size_t steady = 0;
    while (steady + 3 < s.size() && s[steady].time - s[0].time < warmup)
        ++steady;
    const std::vector<double> window(offsets.begin() + static_cast<long>(steady), offsets.end());
    const double median = probe::percentile(window, 0.5);
    std::vector<double> errors;
    for (const double offset : window)
        errors.push_back(std::abs(offset - median) * 1e6);
    std::vector<double> first_byte; // arrival less the due time of its datagram's first byte
    for (size_t i = steady; i < s.size(); ++i)
        first_byte.push_back(
            s[i].time - s[0].time -
            due_at(s, expected_at, static_cast<double>(receiver.arrivals[s[i].datagram].first)));
    const double first_byte_median = probe::percentile(first_byte, 0.5);
    for (double &offset : first_byte)
        offset = std::abs(offset - first_byte_median) * 1e6;
    const auto factors = delay_factors(s, expected_at, receiver.arrivals,
                                       s[steady].time - s[0].time, s.back().time - s[0].time);
    const double span = s.back().time - s[steady].time;
    const double rate_ppm = ((expected_at.back() - expected_at[steady]) / span - 1.0) * 1e6;
    // The busiest 100 ms of the whole stream.
    const auto &a = receiver.arrivals;
    double busiest = 0.0;
    size_t bytes = 0;
    for (size_t first = 0, last = 0; first < a.size(); ++first) {
        while (last < a.size() && a[last].time - a[first].time < 0.1)
            bytes += a[last++].ts_bytes;
        busiest = std::max(busiest, static_cast<double>(bytes) * 8 / 0.1 / 1e6);
        bytes -= a[first].ts_bytes;
    }
    const double reaped =
        probe::seconds_of({usage.ru_utime.tv_sec, usage.ru_utime.tv_usec * 1000}) +
        probe::seconds_of({usage.ru_stime.tv_sec, usage.ru_stime.tv_usec * 1000});
    const double cpu = std::max(group_cpu, reaped);
    const double stream_seconds = expected_at.back();
    (void)lifetime;
    printf("%zu %.0f %.0f %.0f %.0f %.1f %.5f %.1f %.2f %d %.0f %.2f %.2f\n", s.size(),
           probe::percentile(errors, 0.5), probe::percentile(errors, 0.99),
           probe::percentile(errors, 1.0), from_first, rate_ppm, cpu / stream_seconds,
           longest_gap * 1e3, busiest, reanchored, probe::percentile(first_byte, 0.99),
           factors.empty() ? 0.0 : probe::percentile(factors, 0.5) * 1e3,
           factors.empty() ? 0.0 : probe::percentile(factors, 1.0) * 1e3);
    return 0;
}
