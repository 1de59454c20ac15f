// A new RTP source of the two-path merge on probation until the stream
// confirms it.
#include "source_confirmation.h"

#include <algorithm>
#include <cstring>

SourceConfirmation::Verdict SourceConfirmation::judge(const RtpReceiverState &lock, int path,
                                                      uint32_t ssrc, uint16_t sequence,
                                                      const uint8_t *datagram, int length,
                                                      int64_t now_us) {
    // The first source is taken as it comes, as with one path: nothing yet
    // tells a stray datagram from the stream.
    if (!lock.locked || ssrc == lock.locked_ssrc)
        return Verdict::take;
    const auto beyond = static_cast<int16_t>(static_cast<uint16_t>(sequence - retired_next_));
    if (retired_ && ssrc == retired_ssrc_ && now_us - retired_at_ < RETIRED_US && beyond < 0) {
        ++refused_[path];
        return Verdict::refused;
    }
    if (held_path_ >= 0 && ssrc == held_ssrc_ &&
        (sequence == static_cast<uint16_t>(held_sequence_ + 1) ||
         (sequence == held_sequence_ && path != held_path_)))
        return Verdict::confirmed;
    if (held_path_ >= 0)
        ++refused_[held_path_];
    hold(path, ssrc, sequence, datagram, length);
    return Verdict::held;
}

void SourceConfirmation::hold(int path, uint32_t ssrc, uint16_t sequence, const uint8_t *datagram,
                              int length) {
    held_length_ = std::min(length, CAPACITY);
    memcpy(held_, datagram, static_cast<size_t>(held_length_));
    held_path_ = path;
    held_ssrc_ = ssrc;
    held_sequence_ = sequence;
}

void SourceConfirmation::moved(uint32_t from_ssrc, uint16_t from_next, int64_t now_us) {
    retired_ = true;
    retired_ssrc_ = from_ssrc;
    retired_next_ = from_next;
    retired_at_ = now_us;
    held_path_ = -1;
}

uint64_t SourceConfirmation::refused(int path) const {
    return refused_[path] + (held_path_ == path ? 1 : 0);
}
