// Pacing probe: starts a sender toward 127.0.0.1, timestamps its datagrams in
// the kernel for a bounded time, stops it, and prints one line of figures:
//
//   achieved/configured  gap p50 (us)  gap p99 (us)  CPU s per s  peak RSS (KiB)  FEC datagrams
//   most media datagrams within one frame period
//
// Usage: pacing_probe -b mbps -s seconds [-w warmup_seconds] [-H header_bytes]
//                     -- sender args...
// The probe appends "-p PORT" to the sender's arguments. It also listens on
// PORT + 2 and PORT + 4, so FEC streams are received and counted, not refused.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "probe_sockets.h"

namespace {

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return probe::seconds_of(t);
}

struct Datagram {
    double time;
    size_t length;
};

// Records the media datagrams queued on `fd` with their kernel receive time.
void drain_media(int fd, std::vector<Datagram> &record) {
    probe::drain(fd, [&record](const unsigned char *, size_t length, double time) {
        record.push_back({time, length});
    });
}

} // namespace

int main(int argc, char **argv) {
    double mbps = 0.0, seconds = 8.0, warmup = 0.5;
    size_t header = 12;
    int option;
    while ((option = getopt(argc, argv, "+b:s:w:H:")) != -1) {
        if (option == 'b')
            mbps = strtod(optarg, nullptr);
        else if (option == 's')
            seconds = strtod(optarg, nullptr);
        else if (option == 'w')
            warmup = strtod(optarg, nullptr);
        else if (option == 'H')
            header = strtoul(optarg, nullptr, 10);
        else
            return 2;
    }
    if (optind < argc && strcmp(argv[optind], "--") == 0)
        ++optind;
    if (!(mbps > 0.0) || !(seconds > 0.0) || seconds > 60.0 || optind >= argc) {
        fprintf(stderr, "Usage: %s -b mbps -s seconds [-w warmup] [-H header] -- sender args\n",
                argv[0]);
        return 2;
    }
    int fds[3];
    uint16_t port = 0;
    if (!probe::bind_ports(fds, port)) {
        fprintf(stderr, "no free ports\n");
        return 1;
    }

    std::vector<std::string> words(argv + optind, argv + argc);
    words.push_back("-p");
    words.push_back(std::to_string(port));
    std::vector<char *> sender_argv;
    for (auto &word : words)
        sender_argv.push_back(word.data());
    sender_argv.push_back(nullptr);

    std::vector<Datagram> media;
    media.reserve(static_cast<size_t>(mbps * 1e6 / 8 / 1316 * (seconds + warmup + 1)) + 1024);
    const double started = now_seconds();
    const pid_t sender = fork();
    if (sender == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        execv(sender_argv[0], sender_argv.data());
        _exit(127);
    }
    size_t fec_datagrams = 0;
    const double end = started + warmup + seconds;
    while (now_seconds() < end) {
        pollfd ready[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLIN, 0}};
        if (poll(ready, 3, 100) < 0 && errno != EINTR)
            break;
        drain_media(fds[0], media);
        fec_datagrams += probe::discard(fds[1]) + probe::discard(fds[2]);
        if (waitpid(sender, nullptr, WNOHANG) == sender) {
            fprintf(stderr, "sender ended early\n");
            return 1;
        }
    }
    kill(sender, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(sender, &status, 0, &usage);
    const double lifetime = now_seconds() - started;
    drain_media(fds[0], media);

    // The measuring window starts after the warm-up, on the receiver's clock.
    std::vector<Datagram> window;
    const double first_time = media.empty() ? 0.0 : media.front().time;
    for (const Datagram &d : media)
        if (d.time >= first_time + warmup)
            window.push_back(d);
    if (window.size() < 3) {
        fprintf(stderr, "too few datagrams: %zu\n", window.size());
        return 1;
    }
    double bits = 0.0;
    std::vector<double> gaps;
    for (size_t i = 1; i < window.size(); ++i) {
        bits += 8.0 * static_cast<double>(window[i].length - header);
        gaps.push_back((window[i].time - window[i - 1].time) * 1e6);
    }
    // The frame period of this rate, from the payload size: the most datagrams
    // that any stretch of one period holds (a burst shows as 3 or more).
    const double period = 8.0 * static_cast<double>(window.front().length - header) / (mbps * 1e6);
    size_t most_in_period = 0;
    for (size_t first = 0, last = 0; first < window.size(); ++first) {
        while (last < window.size() && window[last].time - window[first].time < period)
            ++last;
        most_in_period = std::max(most_in_period, last - first);
    }
    const double span = window.back().time - window.front().time;
    const double achieved = bits / span / 1e6;
    const double cpu = probe::seconds_of({usage.ru_utime.tv_sec, usage.ru_utime.tv_usec * 1000}) +
                       probe::seconds_of({usage.ru_stime.tv_sec, usage.ru_stime.tv_usec * 1000});
    printf("%.4f %.1f %.1f %.4f %ld %zu %zu\n", achieved / mbps, probe::percentile(gaps, 0.5),
           probe::percentile(gaps, 0.99), cpu / lifetime, usage.ru_maxrss, fec_datagrams,
           most_in_period);
    return 0;
}
