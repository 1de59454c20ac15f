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

class PayloadDelivery final : public MergeOutput {
  public:
    static constexpr int RAW_CAPACITY = 2048;
    static constexpr int RTP_CAPACITY = 1392;

    PayloadDelivery(ReceiveIo &io, bool rtp) : io_(io), rtp_(rtp) {}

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

  private:
    bool write_payload(const uint8_t *bytes, int length);

    ReceiveIo &io_;
    bool rtp_;
    RtpReceiverState rtp_state_;
    DroppedDatagrams dropped_;
    int result_ = 0;
};
