// The FEC packet header as the streamer writes it: an RTP header followed by the 16-byte FEC header
// of SMPTE 2022-1 (the RFC 2733 header extended by one word):
//
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |V=2|P|X|  CC   |M|   PT = 96   |       sequence number         |  0
//  |                        timestamp = 0                          |  4
//  |                SSRC (least significant byte first)            |  8
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |      SNBase low bits          |        Length recovery        | 12
//  |E| PT recovery |                 Mask = 0                      | 16
//  |                          TS recovery                          | 20
//  |N|D|type |index|    Offset     |      NA       |SNBase ext bits| 24
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#pragma once

#include "rtp_header.h"
#include "wire_bytes.h"

#include <cstdint>

inline constexpr int FEC_PACKET_HEADER_SIZE = 28;
static_assert(FEC_PACKET_HEADER_SIZE == RTP_HEADER_SIZE + 16);
inline constexpr uint8_t FEC_PAYLOAD_TYPE = 96;

inline void fec_set_sn_base(uint8_t *packet, uint16_t sn_base) {
    put_be16(packet + 12, sn_base);
}

inline void fec_set_length_recovery(uint8_t *packet, uint16_t length_recovery) {
    put_be16(packet + 14, length_recovery);
}

// E is bit 7 of the recovered payload type; the mask is unused.
inline void fec_set_pt_recovery_and_mask(uint8_t *packet, uint16_t pt_recovery) {
    packet[16] = static_cast<uint8_t>(pt_recovery & 0xFF);
    packet[17] = 0;
    packet[18] = 0;
    packet[19] = 0;
}

inline void fec_set_ts_recovery(uint8_t *packet, uint32_t ts_recovery) {
    put_be32(packet + 20, ts_recovery);
}

// N 0, type 0 (XOR), index 0, no SNBase extension. D marks the row stream,
// whose packets protect consecutive frames (offset 1).
inline void fec_set_offset_and_na(uint8_t *packet, uint16_t offset, uint16_t na) {
    packet[24] = offset == 1 ? 0x40 : 0x00;
    packet[25] = static_cast<uint8_t>(offset);
    packet[26] = static_cast<uint8_t>(na);
    packet[27] = 0;
}
