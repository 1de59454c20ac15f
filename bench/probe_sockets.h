// What the probes share: three loopback sockets on PORT, PORT + 2 and
// PORT + 4 with kernel receive times, a bounded read of what is queued on one
// of them, and the percentiles of the figures.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace probe {

inline double seconds_of(const timespec &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Now on the clock of the kernel's receive times.
inline double realtime_seconds() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return seconds_of(t);
}

inline int bind_port(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int buffer = 16 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Three sockets on PORT, PORT + 2 and PORT + 4; a bounded number of tries.
inline bool bind_ports(int fds[3], uint16_t &port) {
    srandom(static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 50; ++attempt) {
        port = static_cast<uint16_t>(20000 + random() % 30000);
        int bound = 0;
        for (; bound < 3; ++bound) {
            fds[bound] = bind_port(static_cast<uint16_t>(port + 2 * bound));
            if (fds[bound] < 0)
                break;
        }
        if (bound == 3)
            return true;
        for (int i = 0; i < bound; ++i)
            close(fds[i]);
    }
    return false;
}

// Reads up to 4096 datagrams queued on `fd` and hands each to
// `take(bytes, length, time)`, time the kernel's receive time in seconds
// (now, where the kernel gave none). Returns how many were read.
template <typename Take> size_t drain(int fd, Take &&take) {
    size_t count = 0;
    for (int i = 0; i < 4096; ++i) {
        static unsigned char buffer[65536];
        char control[256];
        iovec piece{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(fd, &message, 0);
        if (got < 0)
            break;
        ++count;
        double when = -1.0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                when = seconds_of(stamp);
            }
        take(buffer, static_cast<size_t>(got), when >= 0.0 ? when : realtime_seconds());
    }
    return count;
}

// The value below which `fraction` of `values` lie.
inline double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Reads and counts what is queued on `fd`.
inline size_t discard(int fd) {
    return drain(fd, [](const unsigned char *, size_t, double) {});
}

} // namespace probe
