// The RTP header as the bridge, the streamer and the test tools read and write
// it (RFC 3550): 12 fixed bytes and CC CSRC words. The streamer sends no CSRC
// list and no extension; the bridge skips the CSRC list and takes an extension
// as payload, the relay skips both.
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
//  |                  CSRC list (CC x 32 bits) ...                 |
#pragma once

#include "wire_bytes.h"

#include <cstdint>

inline constexpr int RTP_HEADER_SIZE = 12;
inline constexpr uint8_t RTP_PAYLOAD_TYPE_MP2T = 33;

inline int rtp_version(const uint8_t *header) {
    return header[0] >> 6;
}

inline bool rtp_has_padding(const uint8_t *header) {
    return (header[0] & 0x20) != 0;
}

// An extension follows the CSRC list: a 16-bit profile word and a 16-bit
// count of 32-bit words after it.
inline bool rtp_has_extension(const uint8_t *header) {
    return (header[0] & 0x10) != 0;
}

inline int rtp_csrc_count(const uint8_t *header) {
    return header[0] & 0x0F;
}

// The fixed header and the CSRC list: where the payload starts.
inline int rtp_header_length(const uint8_t *header) {
    return RTP_HEADER_SIZE + 4 * rtp_csrc_count(header);
}

inline int rtp_payload_type(const uint8_t *header) {
    return header[1] & 0x7F;
}

inline uint16_t rtp_sequence(const uint8_t *header) {
    return get_be16(header + 2);
}

// Receivers only compare the SSRC for identity, so it is kept as it lies in
// memory, byte 8 least significant: it prints as the sender's bytes in reverse.
inline uint32_t rtp_ssrc_as_stored(const uint8_t *header) {
    return get_le32(header + 8);
}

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

// Stored least significant byte first, to match what receivers compare.
inline void rtp_set_ssrc(uint8_t *header, uint32_t ssrc) {
    put_le32(header + 8, ssrc);
}
