// The one way from a received datagram to the device, whatever brought it
// (one path, or two through the merge): the datagram check, then in RTP mode
// the RTP check with its SSRC lock, then the device write and the meter's
// count. With two paths the RTP check runs in two parts: all but the
// sequence before the merge, so that the merge sees only the locked
// source's RTP, and the sequence on the merged stream. Every byte that
// reaches the device passes write_payload, the one place to watch the
// written stream from.
#pragma once

#include "datagram_check.h"
#include "path_merger.h"
#include "receive_io.h"
#include "rtp_receiver.h"
#include "source_confirmation.h"

// Where a datagram of two paths goes after the RTP check's first part.
enum class MergeEntry {
    merge,          // into the merge
    dropped,        // said (or held as a new source on probation)
    other_source,   // another SSRC than the locked one: counted
    source_changed, // a new source is confirmed: the merge starts again
};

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
    // Two paths, before the merge: the header, SSRC and payload parts of the
    // RTP check, with the same messages as one path. `now_us` as the merge's.
    MergeEntry enter_merge(int path, const uint8_t *datagram, int length, int64_t now_us);
    // After source_changed, once the old stream's waiting copies have gone
    // out: the lock follows the confirmed source, with one path's messages.
    // The held datagram that started the change goes to `take`, and then
    // the one that confirmed it; true unless `take` refused.
    template <typename Take>
    bool follow_confirmed_source(const uint8_t *datagram, int length, int64_t now_us, Take take);
    // The payload part for a datagram that passed the first ones.
    bool has_payload(const uint8_t *datagram, int length);
    // Datagrams of `path` that the two-path lock did not take.
    uint64_t other_sources(int path) const { return sources_.refused(path); }
    // The merged stream: the whole RTP check again, of which only the
    // sequence part has anything left to say, then the write.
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
    void move_lock(int64_t now_us);

    ReceiveIo &io_;
    bool rtp_;
    PayloadTap *tap_;
    int64_t arrival_ns_ = 0;
    RtpReceiverState rtp_state_;
    SourceConfirmation sources_;
    DroppedDatagrams dropped_;
    int result_ = 0;
};

template <typename Take>
bool PayloadDelivery::follow_confirmed_source(const uint8_t *datagram, int length, int64_t now_us,
                                              Take take) {
    const int held_path = sources_.held_path();
    move_lock(now_us);
    const uint8_t *held = sources_.held_bytes();
    const int held_length = sources_.held_length();
    if (has_payload(held, held_length) && !take(held_path, held, held_length))
        return false;
    return !has_payload(datagram, length) || take(-1, datagram, length);
}
