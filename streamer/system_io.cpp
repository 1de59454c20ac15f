// The streamer's I/O seam on the real system: sends and the interfaces they
// leave on, the monotonic clock, waits and the random numbers of the
// simulated loss.
#include "streamer_io.h"

#include "clock.h"
#include "multicast_sending.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

int SystemIo::send_datagram(int socket, const iovec *pieces, int count) {
    // A single piece is a raw UDP frame: a plain send, no gather.
    const ssize_t sent = count == 1 ? send(socket, pieces[0].iov_base, pieces[0].iov_len, 0)
                                    : writev(socket, pieces, count);
    return sent < 0 ? errno : 0;
}

int64_t SystemIo::monotonic_ns() {
    return ::monotonic_ns();
}

int SystemIo::sleep_until(int64_t deadline_ns) {
    const timespec deadline = timespec_of_ns(deadline_ns);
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

unsigned SystemIo::interface_index(const char *name) {
    return if_nametoindex(name);
}

int SystemIo::send_on_interface(int socket, const char *name, bool bind_device, bool multicast) {
    if (bind_device && setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, name,
                                  static_cast<socklen_t>(strlen(name))) != 0)
        return errno;
    // The TTL stays as set up (-1 leaves it).
    if (multicast && apply_multicast_sending(socket, -1, name) != MulticastSendFailure::none)
        return errno;
    return 0;
}
