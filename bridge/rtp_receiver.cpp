// The receive loop's RTP step: header checks, SSRC lock and sequence rules.
#include "rtp_receiver.h"

#include "rtp_header.h"

// Works outwards from the fixed header, since each read relies on the length proven before it. A
// datagram refused before the SSRC step leaves `state` as it was.
int check_rtp_datagram(RtpReceiverState &state, const uint8_t *datagram, int length,
                       MessageSink &messages) {
    if (length < RTP_HEADER_SIZE) {
        messages.say("Length %d less than fixed header %d\n", length, RTP_HEADER_SIZE);
        return -1;
    }
    if (rtp_version(datagram) != 2) {
        messages.say("RTP version %d is not 2\n", rtp_version(datagram));
        return -1;
    }
    if (rtp_payload_type(datagram) != RTP_PAYLOAD_TYPE_MP2T) {
        messages.say("RTP paytype %d is not %d\n", rtp_payload_type(datagram),
                     static_cast<int>(RTP_PAYLOAD_TYPE_MP2T));
        return -1;
    }
    const int header_length = rtp_header_length(datagram);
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
        // A new source counts from a number of its own, so its first mismatch must pass as the new
        // reference instead of being reported as a loss.
        state.mismatch_seen = false;
    }
    const uint16_t sequence = rtp_sequence(datagram);
    // Locked with 0 expected, a first sequence of 500 passes and 501 is expected; if 503 follows,
    // the loss is reported, 503 is not written and 504 comes next.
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
    // Tested after the sequence has advanced, so a datagram with no payload does not look like a
    // loss at the next one.
    if (length == header_length) {
        messages.say("RTP packet length 0 (hlen %d)\n", header_length);
        return -1;
    }
    return header_length;
}
