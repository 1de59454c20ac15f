// The receive seam on the real system: bound UDP sockets read in batches,
// the device, the monotonic clock, the bitrate meter on standard output and
// messages queued for standard error, so that a slow console never holds up
// the receive, and rate-limited before that, so that a flood of bad
// datagrams does not fill the journal.
#pragma once

#include "bitrate_meter.h"
#include "clock.h"
#include "console_sink.h"
#include "group_membership.h"
#include "rate_limited_sink.h"
#include "receive_io.h"

#include <memory>

class SystemReceiveIo final : public ReceiveIo {
  public:
    // Receives on `sockets`, one per path, whose group memberships are
    // `memberships`: while the loop waits, a membership that watches its
    // interface looks at it once a second. With `stamp_arrivals` each
    // datagram carries the time the kernel received it. A wait ends early
    // when `wake_fd` (the stop handler's, or -1) becomes readable. Without a
    // device (-1) the writes are taken and dropped. The meter prints to
    // `meter_out`.
    SystemReceiveIo(std::span<const int> sockets, std::span<GroupMembership> memberships,
                    int device, bool stamp_arrivals, int wake_fd, FILE *meter_out = stdout);
    ~SystemReceiveIo();
    SystemReceiveIo(const SystemReceiveIo &) = delete;
    SystemReceiveIo &operator=(const SystemReceiveIo &) = delete;

    int receive(int path, int capacity, int64_t wait_until_ns, std::span<Datagram> batch,
                int &count) override;
    int wait_for_any(int paths, int64_t deadline_ns, bool (&ready)[MAX_PATHS]) override;
    int64_t monotonic_ns() override;
    void sleep_until(int64_t deadline_ns) override;
    ssize_t write_device(const uint8_t *bytes, size_t length) override;
    bool count_written(uint32_t bytes) override;
    MessageSink &messages() override;

  private:
    struct Receiver;

    int wait_on(int first, int paths, int64_t deadline_ns, bool (&ready)[MAX_PATHS]);
    int64_t wake_at(int64_t deadline_ns, int64_t now) const;
    void keep_memberships(int first, int paths);
    bool watching() const;

    // A path's socket with its batch of buffers: too big for the stack of a
    // small board, so allocated once at the start.
    std::unique_ptr<Receiver[]> receivers_;
    std::span<GroupMembership> memberships_;
    int device_;
    bool stamping_;
    int wake_fd_;
    BitrateMeter meter_;
    ConsoleSink console_{2};
    RateLimitedSink limited_{console_, ::monotonic_ns};
};
