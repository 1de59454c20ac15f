#include "streamer_io.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int64_t NS_PER_SECOND = 1000000000;
}

int SystemIo::send_datagram(int socket, const iovec *pieces, int count) {
    // A single piece is a raw UDP frame: a plain send, no gather.
    const ssize_t sent = count == 1 ? send(socket, pieces[0].iov_base, pieces[0].iov_len, 0)
                                    : writev(socket, pieces, count);
    return sent < 0 ? errno : 0;
}

int64_t SystemIo::monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NS_PER_SECOND + now.tv_nsec;
}

int SystemIo::sleep_until(int64_t deadline_ns) {
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(deadline_ns / NS_PER_SECOND);
    deadline.tv_nsec = static_cast<long>(deadline_ns % NS_PER_SECOND);
    // A signal only interrupts the wait; the deadline stays the same, so
    // each retry is bounded by it.
    int result;
    do
        result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    while (result == EINTR);
    return result;
}

void SystemIo::sleep_seconds(unsigned seconds) {
    sleep(seconds);
}

long SystemIo::draw_random() {
    return random();
}

uint32_t SystemIo::wall_clock_seconds() {
    return static_cast<uint32_t>(time(nullptr));
}
