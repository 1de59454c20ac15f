// The receive loop's RTP step: header checks, SSRC lock and sequence rules.
#include "rtp_receiver.h"

namespace {

// RTP fixed header (RFC 3550):
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                           timestamp                           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                             SSRC                              |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                  CSRC list (CC x 32 bits) ...                 |
int rtp_version(const uint8_t *h) {
    return h[0] >> 6;
}
int rtp_csrc_count(const uint8_t *h) {
    return h[0] & 0x0F;
}
int rtp_payload_type(const uint8_t *h) {
    return h[1] & 0x7F;
}
uint16_t rtp_sequence(const uint8_t *h) {
    return static_cast<uint16_t>((h[2] << 8) | h[3]);
}
// The SSRC is taken as it lies in memory, byte 8 least significant, so that it
// prints as the sender's bytes in reverse.
uint32_t rtp_ssrc_as_stored(const uint8_t *h) {
    return static_cast<uint32_t>(h[8]) | static_cast<uint32_t>(h[9]) << 8 |
           static_cast<uint32_t>(h[10]) << 16 | static_cast<uint32_t>(h[11]) << 24;
}

} // namespace

int check_rtp_datagram(RtpReceiverState &state, const uint8_t *datagram, int length,
                       MessageSink &messages) {
    if (length < RTP_FIXED_HEADER) {
        messages.say("Length %d less than fixed header %d\n", length, RTP_FIXED_HEADER);
        return -1;
    }
    if (rtp_version(datagram) != 2) {
        messages.say("RTP version %d is not 2\n", rtp_version(datagram));
        return -1;
    }
    if (rtp_payload_type(datagram) != RTP_PAYLOAD_TYPE_MP2T) {
        messages.say("RTP paytype %d is not %d\n", rtp_payload_type(datagram),
                     RTP_PAYLOAD_TYPE_MP2T);
        return -1;
    }
    const int header_length = RTP_FIXED_HEADER + 4 * rtp_csrc_count(datagram);
    if (length < header_length) {
        messages.say("RTP hlen %d is bigger than %d\n", header_length, length);
        return -1;
    }
    const uint32_t ssrc = rtp_ssrc_as_stored(datagram);
    if (ssrc != state.locked_ssrc) {
        if (state.locked)
            messages.say("RTP ssrc 0x%x changed to 0x%x\n", state.locked_ssrc, ssrc);
        messages.say("New ssrc = 0x%x - LOCKED\n", ssrc);
        state.locked_ssrc = ssrc;
        state.locked = true;
        state.mismatch_seen = false;
    }
    const uint16_t sequence = rtp_sequence(datagram);
    if (sequence != state.expected_sequence) {
        if (state.mismatch_seen) {
            messages.say("RTP lost packets: expect seqno %u got %u\n",
                         static_cast<unsigned>(state.expected_sequence),
                         static_cast<unsigned>(sequence));
            state.expected_sequence = static_cast<uint16_t>(sequence + 1);
            return -1;
        }
        state.mismatch_seen = true;
    }
    state.expected_sequence = static_cast<uint16_t>(sequence + 1);
    if (length == header_length) {
        messages.say("RTP packet length 0 (hlen %d)\n", header_length);
        return -1;
    }
    return header_length;
}
