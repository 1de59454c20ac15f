// The one way from a received datagram to the device, whatever brought it
// (one path, or two through the merge): the datagram check, then in RTP mode
// the RTP check with its SSRC lock, then the device write and the meter's
// count. Every byte that reaches the device passes write_payload, the one
// place to watch the written stream from.
#pragma once

#include "datagram_check.h"
#include "path_merger.h"
#include "receive_io.h"
#include "rtp_receiver.h"

// What watches the stream on its way into the device: every byte the device
// took, in order, with the arrival time of the datagram that brought it.
class PayloadTap {
  public:
    virtual void written(const uint8_t *bytes, int length, int64_t arrival_ns) = 0;

  protected:
    ~PayloadTap() = default;
};

class PayloadDelivery final : public MergeOutput {
  public:
    static constexpr int RAW_CAPACITY = 2048;
    static constexpr int RTP_CAPACITY = 1392;

    PayloadDelivery(ReceiveIo &io, bool rtp, PayloadTap *tap = nullptr)
        : io_(io), rtp_(rtp), tap_(tap) {}

    // The largest datagram the mode takes whole.
    int capacity() const { return rtp_ ? RTP_CAPACITY : RAW_CAPACITY; }
    // The datagram check: true when `datagram` goes on; otherwise it has been
    // dropped, said and counted.
    bool admit(const Datagram &datagram);
    // The RTP check (RTP mode), then the payload into the device and the
    // meter. False once delivery must stop: result() tells why.
    bool deliver_payload(const uint8_t *datagram, int length);
    bool deliver(const uint8_t *datagram, int length) override {
        return deliver_payload(datagram, length);
    }
    // At the end: one line with the counts, only when anything was dropped.
    void report_dropped();
    // Why delivery stopped: the failed write's result, or EPIPE.
    int result() const { return result_; }
    // The arrival time (monotonic) that the tap is given for what goes on next.
    void arrived(int64_t arrival_ns) { arrival_ns_ = arrival_ns; }

  private:
    bool write_payload(const uint8_t *bytes, int length);

    ReceiveIo &io_;
    bool rtp_;
    PayloadTap *tap_;
    int64_t arrival_ns_ = 0;
    RtpReceiverState rtp_state_;
    DroppedDatagrams dropped_;
    int result_ = 0;
};
