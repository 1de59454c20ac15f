// udp_blast PORT RATE COUNT [PORT2]: sends COUNT RTP datagrams of 1328 bytes
// (7 TS packets) to 127.0.0.1:PORT at RATE datagrams per second, paced on
// absolute deadlines, then prints the achieved rate. With PORT2, each one goes
// to that port as well: one stream over two paths.
#include "rtp_header.h"
#include "ts_packet.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {
uint64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ULL + static_cast<uint64_t>(t.tv_nsec);
}
} // namespace

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "Usage: %s PORT RATE COUNT [PORT2]\n", argv[0]);
        return 1;
    }
    const auto port = static_cast<uint16_t>(strtoul(argv[1], nullptr, 10));
    const double rate = strtod(argv[2], nullptr);
    const long count = strtol(argv[3], nullptr, 10);
    if (rate <= 0 || count <= 0 || count > 100000000) {
        fprintf(stderr, "bad rate or count\n");
        return 1;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        perror("connect");
        return 1;
    }
    int second = -1;
    if (argc == 5) {
        second = socket(AF_INET, SOCK_DGRAM, 0);
        to.sin_port = htons(static_cast<uint16_t>(strtoul(argv[4], nullptr, 10)));
        if (connect(second, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            perror("connect");
            return 1;
        }
    }
    uint8_t datagram[RTP_HEADER_SIZE + 7 * TS_PACKET_SIZE] = {0x80, RTP_PAYLOAD_TYPE_MP2T};
    for (int p = 0; p < 7; ++p)
        datagram[RTP_HEADER_SIZE + p * TS_PACKET_SIZE] = TS_SYNC_BYTE;
    const uint64_t period = static_cast<uint64_t>(1e9 / rate);
    const uint64_t start = now_ns();
    uint64_t deadline = start;
    for (long i = 0; i < count; ++i) {
        datagram[2] = static_cast<uint8_t>(i >> 8);
        datagram[3] = static_cast<uint8_t>(i);
        // The number in the first TS packet's payload as well, so that a
        // capture tells which datagrams it holds.
        datagram[16] = static_cast<uint8_t>(i >> 8);
        datagram[17] = static_cast<uint8_t>(i);
        // A refused or full destination is the receiver's loss, counted there.
        (void)!send(fd, datagram, sizeof datagram, 0);
        if (second >= 0)
            (void)!send(second, datagram, sizeof datagram, 0);
        deadline += period;
        while (now_ns() + 50000 < deadline) {
            timespec pause{0, static_cast<long>(deadline - now_ns() - 50000)};
            nanosleep(&pause, nullptr);
        }
        while (now_ns() < deadline) {
        }
    }
    const double seconds = static_cast<double>(now_ns() - start) / 1e9;
    printf("%.0f\n", static_cast<double>(count) / seconds);
    return 0;
}
