// The check-write-count step that every receive path shares.
#include "payload_delivery.h"

#include "bridge.h"
#include "rtp_header.h"

#include <cerrno>

bool PayloadDelivery::admit(const Datagram &datagram) {
    return admit_datagram(datagram, rtp_, capacity(), dropped_, io_.messages());
}

bool PayloadDelivery::deliver_payload(const uint8_t *datagram, int length) {
    int payload_at = 0;
    if (rtp_) {
        payload_at = check_rtp_datagram(rtp_state_, datagram, length, io_.messages());
        // A datagram the RTP check turns down still returns true: false is kept for a failed
        // device write or closed statistics output, which end delivery.
        if (payload_at < 0)
            return true;
    }
    return write_payload(datagram + payload_at, length - payload_at);
}

MergeEntry PayloadDelivery::enter_merge(int path, const uint8_t *datagram, int length,
                                        int64_t now_us) {
    if (check_rtp_header(datagram, length, io_.messages()) < 0)
        return MergeEntry::dropped;
    const uint32_t ssrc = rtp_ssrc_as_stored(datagram);
    switch (
        sources_.judge(rtp_state_, path, ssrc, rtp_sequence(datagram), datagram, length, now_us)) {
    case SourceConfirmation::Verdict::take:
        // The lock is taken before the payload is looked at, so a datagram dropped for its payload
        // has still been through it.
        lock_rtp_ssrc(rtp_state_, ssrc, io_.messages());
        return has_payload(datagram, length) ? MergeEntry::merge : MergeEntry::dropped;
    case SourceConfirmation::Verdict::confirmed:
        // The lock stays on the old source here; it moves only in move_lock, through
        // follow_confirmed_source, after the merge has let out the old stream's copies.
        return MergeEntry::source_changed;
    case SourceConfirmation::Verdict::refused:
        return MergeEntry::other_source;
    case SourceConfirmation::Verdict::held:
        break;
    }
    return MergeEntry::dropped;
}

void PayloadDelivery::move_lock(int64_t now_us) {
    // Both are copied before lock_rtp_ssrc gets the state to change, because moved() is told where
    // the old source stood.
    const uint32_t from = rtp_state_.locked_ssrc;
    const uint16_t reached = rtp_state_.expected_sequence;
    lock_rtp_ssrc(rtp_state_, sources_.held_ssrc(), io_.messages());
    sources_.moved(from, reached, now_us);
}

bool PayloadDelivery::has_payload(const uint8_t *datagram, int length) {
    return check_rtp_payload(rtp_header_length(datagram), length, io_.messages());
}

bool PayloadDelivery::write_payload(const uint8_t *bytes, int length) {
    const ssize_t written = io_.write_device(bytes, static_cast<size_t>(length));
    // A short write counts as failed just like -1: with 1316 bytes asked and 1128 taken, delivery
    // stops and the tap sees none of them.
    if (written != length) {
        result_ = report_failed_write(io_.messages(), length, written);
        return false;
    }
    if (tap_ != nullptr)
        tap_->written(bytes, length, arrival_ns_);
    if (!io_.count_written(static_cast<uint32_t>(written))) {
        io_.messages().say("%s", STATISTICS_OUTPUT_CLOSED);
        result_ = EPIPE;
        return false;
    }
    return true;
}

// The leading :: is needed, as the member's own name would otherwise hide the free function.
void PayloadDelivery::report_dropped() {
    ::report_dropped(dropped_, capacity(), io_.messages());
}
