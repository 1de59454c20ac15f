// RTP header checks and sequence tracking of the receive loop, as a function of
// one datagram, so they can be tested and fuzzed without a socket. The check
// comes in parts: the header, the SSRC lock, the sequence and the payload.
// One path runs them in that order on each datagram; two paths run all but
// the sequence part before the merge and the sequence part on the merged
// stream, with the same messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include "message_sink.h"

struct RtpReceiverState {
    uint32_t locked_ssrc = 0;
    bool locked = false;
    uint16_t expected_sequence = 0;
    bool mismatch_seen = false; // the first mismatch after a lock sets a new reference
};

// Checks one datagram and advances the state. Messages go to `messages`.
// Returns the offset of the payload to write (its length is length - offset),
// or -1 when nothing of the datagram is written.
int check_rtp_datagram(RtpReceiverState &state, const uint8_t *datagram, int length,
                       MessageSink &messages);

// The header part: a whole fixed header, version 2, payload type 33 and a
// header that fits. The header's length, or -1 after the message.
int check_rtp_header(const uint8_t *datagram, int length, MessageSink &messages);
// The lock onto `ssrc` when it is not the locked one, with its messages.
void lock_rtp_ssrc(RtpReceiverState &state, uint32_t ssrc, MessageSink &messages);
// The sequence part: false when the datagram shows a second gap since the
// lock and is not written.
bool check_rtp_sequence(RtpReceiverState &state, uint16_t sequence, MessageSink &messages);
// The payload part: false after the message when nothing follows the header.
bool check_rtp_payload(int header_length, int length, MessageSink &messages);
