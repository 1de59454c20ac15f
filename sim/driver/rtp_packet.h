// RTP as the simulated driver receives it (RFC 3550), read byte by byte.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
// |                           timestamp                           |
// |                             SSRC                              |
// |                  CSRC list (CC x 32 bits) ...                 |
// | extension: profile (16) | length in words (16) | words ...    |
// |                  payload ...          | padding | pad count   |
#pragma once

#include <cstddef>
#include <cstdint>

namespace boardsim {

inline constexpr size_t RTP_HEADER_BYTES = 12;
inline constexpr int RTP_PT_MP2T = 33;

inline int rtp_version(const uint8_t *p) {
    return p[0] >> 6;
}
inline bool rtp_padding(const uint8_t *p) {
    return (p[0] & 0x20) != 0;
}
inline bool rtp_extension(const uint8_t *p) {
    return (p[0] & 0x10) != 0;
}
inline int rtp_csrc_count(const uint8_t *p) {
    return p[0] & 0x0F;
}
inline int rtp_payload_type(const uint8_t *p) {
    return p[1] & 0x7F;
}
inline uint16_t rtp_sequence(const uint8_t *p) {
    return static_cast<uint16_t>((p[2] << 8) | p[3]);
}
inline uint32_t rtp_timestamp(const uint8_t *p) {
    return static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 |
           static_cast<uint32_t>(p[6]) << 8 | p[7];
}
inline uint32_t rtp_ssrc(const uint8_t *p) {
    return static_cast<uint32_t>(p[8]) << 24 | static_cast<uint32_t>(p[9]) << 16 |
           static_cast<uint32_t>(p[10]) << 8 | p[11];
}

struct RtpView {
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    int payload_type = 0;
    const uint8_t *payload = nullptr;
    size_t payload_length = 0;
};

// Parses an RTP packet: version 2, CSRC list, extension and padding inside the
// datagram. False when the header is malformed.
bool parse_rtp(const uint8_t *datagram, size_t length, RtpView &view);

} // namespace boardsim
