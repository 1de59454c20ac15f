// The 12-byte RTP fixed header, without CSRC list or extension:
//
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |V=2|P|X|  CC   |M|     PT      |       sequence number         |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |                           timestamp                           |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |                             SSRC                              |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#pragma once

#include "wire_bytes.h"

#include <cstdint>

inline constexpr int RTP_HEADER_SIZE = 12;
inline constexpr uint8_t RTP_PAYLOAD_TYPE_MP2T = 33;

// Version 2, no padding, no extension, no CSRC, marker clear.
inline void rtp_set_version_and_type(uint8_t *header, uint8_t payload_type) {
    header[0] = 0x80;
    header[1] = static_cast<uint8_t>(payload_type & 0x7F);
}

inline void rtp_set_sequence(uint8_t *header, uint16_t sequence) {
    put_be16(header + 2, sequence);
}

inline void rtp_set_timestamp(uint8_t *header, uint32_t timestamp) {
    put_be32(header + 4, timestamp);
}

// Receivers only compare the SSRC for identity, so it is stored least
// significant byte first rather than in network order.
inline void rtp_set_ssrc(uint8_t *header, uint32_t ssrc) {
    put_le32(header + 8, ssrc);
}
