// The SMPTE 2022-1 FEC packet as the simulated driver receives it: an RTP header
// (payload type 96) followed by the RFC 2733 FEC header extended by one word,
// then the XOR of the protected payloads. Read byte by byte.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|   PT = 96   |       sequence number         |  RTP
// |                           timestamp                           |
// |                             SSRC                              |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |        SNBase low bits        |        Length recovery        |  FEC
// |E| PT recovery |                     Mask                      |
// |                          TS recovery                          |
// |N|D|type |index|    Offset     |      NA       |SNBase ext bits|
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                  FEC payload (XOR of payloads) ...            |
//
// The packet protects the media packets SNBase + i x Offset (modulo 2^16) for
// i < NA: a row has Offset 1 and the D bit set, a column has Offset L.
#pragma once

#include <cstddef>
#include <cstdint>

namespace boardsim {

inline constexpr size_t FEC_HEADER_BYTES = 16; // after the RTP header
inline constexpr int RTP_PT_FEC = 96;

// Accessors on the FEC header, `h` pointing at its first byte.
inline uint16_t fec_sn_base(const uint8_t *h) {
    return static_cast<uint16_t>((h[0] << 8) | h[1]);
}
inline uint16_t fec_length_recovery(const uint8_t *h) {
    return static_cast<uint16_t>((h[2] << 8) | h[3]);
}
inline bool fec_e_bit(const uint8_t *h) {
    return (h[4] & 0x80) != 0;
}
inline uint8_t fec_pt_recovery(const uint8_t *h) {
    return h[4] & 0x7F;
}
inline uint32_t fec_mask(const uint8_t *h) {
    return static_cast<uint32_t>(h[5]) << 16 | static_cast<uint32_t>(h[6]) << 8 | h[7];
}
inline uint32_t fec_ts_recovery(const uint8_t *h) {
    return static_cast<uint32_t>(h[8]) << 24 | static_cast<uint32_t>(h[9]) << 16 |
           static_cast<uint32_t>(h[10]) << 8 | h[11];
}
inline bool fec_n_bit(const uint8_t *h) {
    return (h[12] & 0x80) != 0;
}
inline bool fec_d_bit(const uint8_t *h) {
    return (h[12] & 0x40) != 0;
}
inline int fec_type(const uint8_t *h) {
    return (h[12] >> 3) & 0x07;
}
inline int fec_index(const uint8_t *h) {
    return h[12] & 0x07;
}
inline uint8_t fec_offset(const uint8_t *h) {
    return h[13];
}
inline uint8_t fec_na(const uint8_t *h) {
    return h[14];
}
inline uint8_t fec_sn_base_ext(const uint8_t *h) {
    return h[15];
}

struct FecView {
    uint16_t sn_base = 0;
    uint16_t length_recovery = 0;
    uint8_t pt_recovery = 0;
    uint32_t ts_recovery = 0;
    bool d_bit = false;
    uint8_t offset = 0;
    uint8_t na = 0;
    const uint8_t *payload = nullptr;
    size_t payload_length = 0;
};

// Parses a FEC datagram. False when it is malformed or uses what this receiver
// does not support: an RTP header that is not version 2 with payload type 96,
// no FEC payload or one longer than `max_payload`, the N bit (extended header),
// a type other than XOR, an index or a mask or SNBase extension bits other than
// 0, an Offset or NA of 0.
bool parse_fec(const uint8_t *datagram, size_t length, size_t max_payload, FecView &view);

} // namespace boardsim
