// The receive mode's only contact with the system. The loop that checks
// datagrams and writes them to the device runs against this seam, so tests
// feed it datagrams and read back its device writes and messages without a
// socket or a device.
#pragma once

#include "bitrate_meter.h"
#include "console_sink.h"
#include "group_membership.h"
#include "message_sink.h"

#include <cstdint>
#include <netinet/in.h>
#include <sys/types.h>

// One received datagram as the loop sees it.
struct Datagram {
    const uint8_t *bytes = nullptr;
    int length = 0;         // bytes received, at most the capacity asked for
    bool truncated = false; // the datagram was longer than the capacity
    sockaddr_in sender{};   // sin_family 0 when the receive does not tell
};

class ReceiveIo {
  public:
    // Waits for the next datagram, received into `buffer` of `capacity`
    // bytes; 0 with `datagram` filled, or the error number.
    virtual int receive(uint8_t *buffer, int capacity, Datagram &datagram) = 0;
    // Writes to the device: the bytes taken, or -1 with errno set.
    virtual ssize_t write_device(const uint8_t *bytes, size_t length) = 0;
    // Counts bytes the device took (0 starts the count); false once the
    // reader of the bitrate meter has gone.
    virtual bool count_written(uint32_t bytes) = 0;
    virtual MessageSink &messages() = 0;

  protected:
    ~ReceiveIo() = default;
};

// The real system: a bound UDP socket, the device, the bitrate meter on
// standard output and messages queued for standard error, so that a slow
// console never holds up the receive.
class SystemReceiveIo final : public ReceiveIo {
  public:
    // With a `membership` that watches its interface, the socket wakes once
    // a second while no datagram comes, to keep the membership.
    SystemReceiveIo(int socket_fd, int device, GroupMembership &membership);
    int receive(uint8_t *buffer, int capacity, Datagram &datagram) override;
    ssize_t write_device(const uint8_t *bytes, size_t length) override;
    bool count_written(uint32_t bytes) override;
    MessageSink &messages() override;

  private:
    int socket_;
    int device_;
    GroupMembership &membership_;
    BitrateMeter meter_;
    ConsoleSink console_{2};
};

// Receives until SIGINT (checked after each datagram) or a failed receive;
// datagrams that were cut, and in raw mode those that are not whole TS
// packets, are dropped and counted; in RTP mode each datagram passes the RTP
// check and only its payload is written. Returns the mode's result.
int receive_datagrams(ReceiveIo &io, bool rtp);
