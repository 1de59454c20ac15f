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
    // The index of network interface `name` now; 0 while there is none.
    virtual unsigned interface_index(const char *name) = 0;
    // Points `socket`'s sends at interface `name` as it is now: binds it to
    // the interface when `bind_device`, and makes multicast leave on it when
    // `multicast`. 0, or the error number.
    virtual int send_on_interface(int socket, const char *name, bool bind_device,
                                  bool multicast) = 0;

  protected:
    ~StreamerIo() = default;
};

// The real system: sockets and interfaces, CLOCK_MONOTONIC, random() and
// time().
class SystemIo final : public StreamerIo {
  public:
    int send_datagram(int socket, const iovec *pieces, int count) override;
    int64_t monotonic_ns() override;
    int sleep_until(int64_t deadline_ns) override;
    void sleep_seconds(unsigned seconds) override;
    long draw_random() override;
    uint32_t wall_clock_seconds() override;
    unsigned interface_index(const char *name) override;
    int send_on_interface(int socket, const char *name, bool bind_device, bool multicast) override;
};
