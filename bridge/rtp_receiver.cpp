// The receive loop's RTP step: header checks, SSRC lock and sequence rules.
#include "rtp_receiver.h"

#include "rtp_header.h"

int check_rtp_header(const uint8_t *datagram, int length, MessageSink &messages) {
    // The field readers below get no length, so a datagram shorter than the fixed header must be
    // turned away before them.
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
    return header_length;
}

void lock_rtp_ssrc(RtpReceiverState &state, uint32_t ssrc, MessageSink &messages) {
    if (ssrc == state.locked_ssrc)
        return;
    // The first lock has no earlier source to name, so only later ones report a change.
    if (state.locked)
        messages.say("RTP ssrc 0x%x changed to 0x%x\n", state.locked_ssrc, ssrc);
    messages.say("New ssrc = 0x%x - LOCKED\n", ssrc);
    state.locked_ssrc = ssrc;
    state.locked = true;
    // The old source's expected number stays, but clearing this lets the new source's first number
    // replace it without a loss message.
    state.mismatch_seen = false;
}

bool check_rtp_sequence(RtpReceiverState &state, uint16_t sequence, MessageSink &messages) {
    // With 0 expected after a lock, 100 passes and sets 101. If 105 comes next it is dropped, yet
    // 106 is then expected, so one gap costs one datagram.
    if (sequence != state.expected_sequence) {
        if (state.mismatch_seen) {
            messages.say("RTP lost packets: expect seqno %u got %u\n",
                         static_cast<unsigned>(state.expected_sequence),
                         static_cast<unsigned>(sequence));
            state.expected_sequence = static_cast<uint16_t>(sequence + 1);
            return false;
        }
        state.mismatch_seen = true;
    }
    // The cast wraps the count, so 0 follows 65535.
    state.expected_sequence = static_cast<uint16_t>(sequence + 1);
    return true;
}

bool check_rtp_payload(int header_length, int length, MessageSink &messages) {
    // Equality is enough, as the header check has already refused a length below the header's.
    if (length == header_length) {
        messages.say("RTP packet length 0 (hlen %d)\n", header_length);
        return false;
    }
    return true;
}

int check_rtp_datagram(RtpReceiverState &state, const uint8_t *datagram, int length,
                       MessageSink &messages) {
    const int header_length = check_rtp_header(datagram, length, messages);
    if (header_length < 0)
        return -1;
    // The lock comes before the sequence check, which relies on the flag a new source resets.
    lock_rtp_ssrc(state, rtp_ssrc_as_stored(datagram), messages);
    if (!check_rtp_sequence(state, rtp_sequence(datagram), messages))
        return -1;
    // Coming last, an empty payload has already advanced the sequence and leaves no gap.
    return check_rtp_payload(header_length, length, messages) ? header_length : -1;
}
