// RTP header checks and sequence tracking of the receive loop, as a function of
// one datagram, so they can be tested and fuzzed without a socket.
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
