// The clocks every program reads, in one place: the monotonic clock in the
// units the loops count in, an absolute wait on it, and the kernel's receive
// stamps (SO_TIMESTAMPNS, on the real-time clock) moved onto it.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <sys/socket.h>

inline int64_t nanoseconds_of(const timespec &time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

inline timespec timespec_of_ns(int64_t ns) {
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

inline int64_t clock_ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return nanoseconds_of(now);
}

inline int64_t monotonic_ns() { return clock_ns(CLOCK_MONOTONIC); }
inline int64_t monotonic_us() { return monotonic_ns() / 1000; }
inline int64_t monotonic_ms() { return monotonic_ns() / 1000000; }

// Pauses until `deadline_ns` of the monotonic clock; a signal ends it early.
inline void sleep_until_ns(int64_t deadline_ns) {
    if (monotonic_ns() >= deadline_ns)
        return;
    const timespec until = timespec_of_ns(deadline_ns);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

// How far the real-time clock stands ahead of the monotonic one now; taken
// once per batch of datagrams, it moves their receive stamps onto the
// monotonic clock.
inline int64_t realtime_ahead_ns() { return clock_ns(CLOCK_REALTIME) - monotonic_ns(); }

// The kernel's receive stamp of `message` on the monotonic clock, in ns; -1
// when it carries none (the socket does not stamp, or an emulator dropped it).
inline int64_t arrival_monotonic_ns(const msghdr &message, int64_t realtime_ahead) {
    for (const cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr *>(&message), const_cast<cmsghdr *>(c))) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        const int64_t monotonic = nanoseconds_of(stamp) - realtime_ahead;
        return monotonic > 0 ? monotonic : -1;
    }
    return -1;
}
