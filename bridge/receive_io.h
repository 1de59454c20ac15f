// The receive mode's only contact with the system. The loop that takes
// datagrams from one or two network paths, checks them and writes them to
// the device runs against this seam, so tests feed it datagrams and a clock
// and read back its device writes and messages, without a socket, a device
// or a real wait.
#pragma once

#include "message_sink.h"
#include "network_path.h"

#include <cstdint>
#include <netinet/in.h>
#include <span>
#include <sys/types.h>

// One received datagram as the loop sees it. Its bytes stay valid until the
// next receive on its path.
struct Datagram {
    const uint8_t *bytes = nullptr;
    int length = 0;          // bytes received, at most the capacity asked for
    bool truncated = false;  // the datagram was longer than the capacity
    sockaddr_in sender{};    // sin_family 0 when the receive does not tell
    int64_t arrival_ns = -1; // the receive time on the monotonic clock (the kernel's); -1: unknown
};

class ReceiveIo {
  public:
    // The most datagrams one receive takes, and the largest capacity asked.
    static constexpr int BATCH = 32;
    static constexpr int MAX_CAPACITY = 2048;

    // Deadlines of the waits, on the monotonic clock: a time already passed
    // takes only what waits, INT64_MAX waits as long as it takes.
    static constexpr int64_t NO_WAIT = 0;
    static constexpr int64_t NO_DEADLINE = INT64_MAX;

    // Receives from path `path` the datagrams waiting there, up to
    // batch.size() of them, each of at most `capacity` bytes (a longer one
    // comes truncated). When none waits it waits for the first until the
    // monotonic clock reaches `wait_until_ns` or a stop signal comes. 0 with
    // `count` datagrams in `batch` (0 after the deadline or a signal), or
    // the error number.
    virtual int receive(int path, int capacity, int64_t wait_until_ns, std::span<Datagram> batch,
                        int &count) = 0;
    // Waits until one of the first `paths` paths has a datagram waiting, the
    // monotonic clock reaches `deadline_ns` or a stop signal comes. 0 with
    // `ready` marking the paths that have one (none after a time-out or a
    // signal), or the error number.
    virtual int wait_for_any(int paths, int64_t deadline_ns, bool (&ready)[MAX_PATHS]) = 0;
    // The monotonic clock, in nanoseconds.
    virtual int64_t monotonic_ns() = 0;
    // Pauses until the monotonic clock reaches `deadline_ns`; a signal ends
    // the pause early.
    virtual void sleep_until(int64_t deadline_ns) = 0;
    // Writes to the device: the bytes taken, or -1 with errno set.
    virtual ssize_t write_device(const uint8_t *bytes, size_t length) = 0;
    // Counts bytes the device took (0 starts the count); false once the
    // reader of the bitrate meter has gone.
    virtual bool count_written(uint32_t bytes) = 0;
    virtual MessageSink &messages() = 0;
    // True when a receive looks at the stop flag itself and comes back
    // empty-handed after a stop: the loop then ends without a datagram.
    virtual bool stops_without_datagram() const { return false; }

  protected:
    ~ReceiveIo() = default;
};
