// Which RTP source the merge of two paths takes. One path follows a new SSRC
// at once, as it always did; the merge would let one stray datagram move the
// lock and with it the whole stream. So with two paths a new SSRC waits, as
// a source on probation does, until the stream confirms it: the next number
// under the same SSRC, or the same number on the other path. Until then its
// one datagram is held, so that a sender's restart loses nothing. The SSRC
// that was just left starts a change back only with numbers beyond those it
// had reached: behind them are the slower path's last copies.
#pragma once

#include "rtp_receiver.h"

#include <cstdint>

class SourceConfirmation {
  public:
    static constexpr int PATHS = 2;
    static constexpr int CAPACITY = 2048;
    // How long the SSRC that the lock left is kept from coming back with its
    // old numbers: the longest that the merge waits for old copies at all.
    static constexpr int64_t RETIRED_US = 2000000;

    enum class Verdict {
        take,      // the locked source (or the first): into the merge
        held,      // a new source on probation: held
        confirmed, // the held datagram's source is confirmed by this one
        refused,   // not from the locked source: counted, not taken
    };

    // The verdict on one datagram under `ssrc` that passed the header check.
    Verdict judge(const RtpReceiverState &lock, int path, uint32_t ssrc, uint16_t sequence,
                  const uint8_t *datagram, int length, int64_t now_us);
    // After `confirmed`: the lock has moved to the held datagram's source
    // from `from_ssrc`, whose stream had reached `from_next`. The held
    // datagram is handed back once, through these.
    void moved(uint32_t from_ssrc, uint16_t from_next, int64_t now_us);
    const uint8_t *held_bytes() const { return held_; }
    int held_length() const { return held_length_; }
    int held_path() const { return held_path_; }
    uint32_t held_ssrc() const { return held_ssrc_; }
    // Datagrams of `path` that no lock took: refused, or held and then
    // replaced or never confirmed.
    uint64_t refused(int path) const;

  private:
    void hold(int path, uint32_t ssrc, uint16_t sequence, const uint8_t *datagram, int length);

    uint8_t held_[CAPACITY];
    int held_length_ = 0;
    int held_path_ = -1; // -1: nothing held
    uint32_t held_ssrc_ = 0;
    uint16_t held_sequence_ = 0;
    bool retired_ = false;
    uint32_t retired_ssrc_ = 0;
    uint16_t retired_next_ = 0;
    int64_t retired_at_ = 0;
    uint64_t refused_[PATHS] = {};
};
