// reference_receiver PORT DEVICE: the minimal receive loop to compare tsfeed -r
// with: one recv of up to 1392 bytes and one write of the RTP payload per
// datagram, into the same device, with a 512 KiB receive buffer. Ends on SIGINT
// (after the next datagram).
#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
volatile sig_atomic_t running = 1;
void stop(int) {
    running = 0;
}
} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "Usage: %s PORT DEVICE\n", argv[0]);
        return 1;
    }
    const int device = open(argv[2], O_WRONLY);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int buffer_size = 0x80000;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer_size, sizeof buffer_size);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(strtoul(argv[1], nullptr, 10)));
    if (device < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
        perror("set-up");
        return 1;
    }
    signal(SIGINT, stop);
    uint8_t buffer[2048];
    while (running) {
        const ssize_t got = recv(fd, buffer, 1392, 0);
        if (got < 12)
            continue;
        if (write(device, buffer + 12, static_cast<size_t>(got - 12)) != got - 12)
            return 1;
    }
    return 0;
}
