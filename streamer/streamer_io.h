// The frame path's only contact with the system. Frame assembly, drops, FEC
// and pacing run against this seam, so tests drive them without sockets,
// clocks or sleeps.
#pragma once

#include <cstdint>
#include <sys/uio.h>

class StreamerIo {
  public:
    // Sends the pieces as one datagram on `socket`; 0 or the error number.
    virtual int send_datagram(int socket, const iovec *pieces, int count) = 0;
    // Monotonic clock, in nanoseconds.
    virtual int64_t monotonic_ns() = 0;
    // Sleeps until the monotonic clock reaches `deadline_ns`; 0 or the error
    // number.
    virtual int sleep_until(int64_t deadline_ns) = 0;
    virtual void sleep_seconds(unsigned seconds) = 0;
    // A value of the seeded generator, 0 to 2^31 - 1.
    virtual long draw_random() = 0;
    // Wall clock in whole seconds.
    virtual uint32_t wall_clock_seconds() = 0;

  protected:
    ~StreamerIo() = default;
};

// The real system: sockets, CLOCK_MONOTONIC, random() and time().
class SystemIo final : public StreamerIo {
  public:
    int send_datagram(int socket, const iovec *pieces, int count) override;
    int64_t monotonic_ns() override;
    int sleep_until(int64_t deadline_ns) override;
    void sleep_seconds(unsigned seconds) override;
    long draw_random() override;
    uint32_t wall_clock_seconds() override;
};
