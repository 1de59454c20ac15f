// Reference sender for the pacing benchmark: frames on absolute deadlines of
// the monotonic clock, every missed frame sent as soon as possible (the whole
// delay is always repaid, with no bound and no limit on bursts), with the same
// framing as tsstreamer (7 x 188-byte packets behind a 12-byte RTP header) and
// the same real-time priority. It is the mark for achieved rate and gaps.
//
// Usage: deadline_sender -f file -b mbps -p port   (plays endlessly)
#include "ts_packet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

int main(int argc, char **argv) {
    const char *path = nullptr;
    double mbps = 10.0;
    int port = 5004;
    int option;
    while ((option = getopt(argc, argv, "f:b:p:")) != -1) {
        if (option == 'f')
            path = optarg;
        else if (option == 'b')
            mbps = strtod(optarg, nullptr);
        else if (option == 'p')
            port = atoi(optarg);
        else
            return 1;
    }
    FILE *file = path != nullptr ? fopen(path, "rb") : nullptr;
    if (file == nullptr || !(mbps > 0.0)) {
        fprintf(stderr, "Usage: %s -f file -b mbps -p port\n", argv[0]);
        return 1;
    }
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    sched_setscheduler(0, SCHED_FIFO, &param);

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(static_cast<uint16_t>(port));
    destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&destination), sizeof destination) != 0) {
        perror("socket");
        return 1;
    }

    constexpr int packets = 7, packet_size = TS_PACKET_SIZE;
    const int64_t period_ns = static_cast<int64_t>(8000.0 * packets * packet_size / mbps);
    unsigned char header[12] = {0x80, 0x21};
    unsigned char payload[packets * packet_size];
    const iovec pieces[2] = {{header, sizeof header}, {payload, sizeof payload}};
    uint16_t sequence = 0;
    int filled = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t deadline = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    for (;;) {
        if (fread(payload + filled * packet_size, packet_size, 1, file) != 1) {
            rewind(file);
            continue;
        }
        if (++filled < packets)
            continue;
        filled = 0;
        ++sequence;
        header[2] = static_cast<unsigned char>(sequence >> 8);
        header[3] = static_cast<unsigned char>(sequence);
        if (writev(fd, pieces, 2) < 0 && errno != ECONNREFUSED)
            perror("writev");
        deadline += period_ns;
        const timespec until{static_cast<time_t>(deadline / 1000000000),
                             static_cast<long>(deadline % 1000000000)};
        int result;
        do
            result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        while (result == EINTR);
        if (result != 0)
            return 1;
    }
}
