// The MPEG-2 transport stream packet (ISO/IEC 13818-1, 2.4.3) as every
// program and tool here reads it: the 4-byte header, the adaptation field
// with its PCR, and the PES header's PTS.
//
//   byte 0       1                 2          3
//   +--------+-+-+-+---------+--------+---+---+-------+
//   |  0x47  |E|S|P|   PID (13 bits)  |SC |AFC|  CC   |
//   +--------+-+-+-+---------+--------+---+---+-------+
//   E: transport_error_indicator  S: payload_unit_start_indicator
//   P: transport_priority         SC: transport_scrambling_control
//   AFC: adaptation_field_control (01 payload, 10 adaptation field, 11 both)
//
// Adaptation field (when AFC has bit 1), from byte 4:
//   +--------+-+-+-+-+-+-+-+-+----------------------------------+
//   | length |D|R|P|F|O|S|T|X| PCR (48 bits, when F) ...        |
//   +--------+-+-+-+-+-+-+-+-+----------------------------------+
//   D: discontinuity_indicator  R: random_access_indicator  F: PCR_flag
//   PCR: 33-bit base (90 kHz), 6 reserved bits, 9-bit extension (27 MHz)
//
// A packet is 188 bytes; a 204-byte packet carries 16 bytes of Reed-Solomon
// parity after them, which nothing here reads.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int TS_PACKET_SIZE = 188;
inline constexpr int TS_PACKET_SIZE_RS = 204;
inline constexpr uint8_t TS_SYNC_BYTE = 0x47;
inline constexpr int TS_HEADER_SIZE = 4;
// The adaptation field of a packet without payload: its length byte and 183.
inline constexpr int TS_MAX_ADAPTATION_LENGTH = TS_PACKET_SIZE - TS_HEADER_SIZE - 1;
inline constexpr int TS_PID_COUNT = 8192;
inline constexpr int TS_PID_PAT = 0x0000;
inline constexpr int TS_PID_CAT = 0x0001;
inline constexpr int TS_PID_NULL = 0x1FFF;
// adaptation_field_control values.
inline constexpr int TS_AFC_RESERVED = 0;
inline constexpr int TS_AFC_PAYLOAD = 1;
inline constexpr int TS_AFC_ADAPTATION = 2;
inline constexpr int TS_AFC_BOTH = 3;
inline constexpr int64_t PCR_HZ = 27000000;
// 2^33 periods of the 90 kHz base, 300 ticks each.
inline constexpr int64_t PCR_WRAP = (int64_t{1} << 33) * 300;
inline constexpr int64_t PTS_WRAP = int64_t{1} << 33;

inline bool ts_packet_size_valid(size_t size) {
    return size == TS_PACKET_SIZE || size == TS_PACKET_SIZE_RS;
}

inline bool ts_has_sync(const uint8_t *packet) {
    return packet[0] == TS_SYNC_BYTE;
}

// Whether `length` bytes are whole packets of `packet_size`, each with its
// sync byte: what may be written to the device as a transport stream.
inline bool ts_whole_packets(const uint8_t *bytes, size_t length, size_t packet_size) {
    if (!ts_packet_size_valid(packet_size) || length == 0 || length % packet_size != 0)
        return false;
    for (size_t at = 0; at < length; at += packet_size)
        if (!ts_has_sync(bytes + at))
            return false;
    return true;
}

inline bool ts_transport_error(const uint8_t *packet) {
    return (packet[1] & 0x80) != 0;
}

inline bool ts_payload_unit_start(const uint8_t *packet) {
    return (packet[1] & 0x40) != 0;
}

inline int ts_pid(const uint8_t *packet) {
    return (packet[1] & 0x1F) << 8 | packet[2];
}

inline int ts_scrambling(const uint8_t *packet) {
    return packet[3] >> 6;
}

inline int ts_adaptation_field_control(const uint8_t *packet) {
    return (packet[3] >> 4) & 0x03;
}

inline bool ts_has_adaptation(const uint8_t *packet) {
    return (packet[3] & 0x20) != 0;
}

inline bool ts_has_payload(const uint8_t *packet) {
    return (packet[3] & 0x10) != 0;
}

inline int ts_continuity_counter(const uint8_t *packet) {
    return packet[3] & 0x0F;
}

// adaptation_field_length, 0 when there is no adaptation field.
inline int ts_adaptation_length(const uint8_t *packet) {
    return ts_has_adaptation(packet) ? packet[4] : 0;
}

// Whether the adaptation field holds its flags byte: a length of 0 is legal
// (one stuffing byte) and carries none. A length beyond the packet is not
// read as flags.
inline bool ts_has_adaptation_flags(const uint8_t *packet) {
    const int length = ts_adaptation_length(packet);
    return length >= 1 && length <= TS_MAX_ADAPTATION_LENGTH;
}

inline bool ts_discontinuity(const uint8_t *packet) {
    return ts_has_adaptation_flags(packet) && (packet[5] & 0x80) != 0;
}

inline bool ts_random_access(const uint8_t *packet) {
    return ts_has_adaptation_flags(packet) && (packet[5] & 0x40) != 0;
}

inline bool ts_has_pcr(const uint8_t *packet) {
    return ts_has_adaptation_flags(packet) && ts_adaptation_length(packet) >= 7 &&
           (packet[5] & 0x10) != 0;
}

// The PCR in 27 MHz ticks (base x 300 + extension); only when ts_has_pcr.
inline int64_t ts_pcr(const uint8_t *packet) {
    const uint8_t *p = packet + 6;
    const int64_t base = static_cast<int64_t>(p[0]) << 25 | static_cast<int64_t>(p[1]) << 17 |
                         static_cast<int64_t>(p[2]) << 9 | static_cast<int64_t>(p[3]) << 1 |
                         p[4] >> 7;
    const int extension = (p[4] & 0x01) << 8 | p[5];
    return base * 300 + extension;
}

// Where the payload starts, and how long it is (0 without payload, or when
// the adaptation field claims the whole packet or more).
inline int ts_payload_offset(const uint8_t *packet) {
    return ts_has_adaptation(packet) ? TS_HEADER_SIZE + 1 + packet[4] : TS_HEADER_SIZE;
}

inline int ts_payload_length(const uint8_t *packet) {
    if (!ts_has_payload(packet))
        return 0;
    const int offset = ts_payload_offset(packet);
    return offset < TS_PACKET_SIZE ? TS_PACKET_SIZE - offset : 0;
}

// The header of a packet of `pid`: no error, no unit start, priority or
// scrambling; `control` is adaptation_field_control.
inline void ts_set_header(uint8_t *packet, int pid, int control, int continuity_counter) {
    packet[0] = TS_SYNC_BYTE;
    packet[1] = static_cast<uint8_t>(pid >> 8 & 0x1F);
    packet[2] = static_cast<uint8_t>(pid & 0xFF);
    packet[3] = static_cast<uint8_t>((control & 0x03) << 4 | (continuity_counter & 0x0F));
}

inline void ts_set_payload_unit_start(uint8_t *packet) {
    packet[1] |= 0x40;
}

// In the adaptation field's flags byte, which the packet must have.
inline void ts_set_discontinuity(uint8_t *packet) {
    packet[5] |= 0x80;
}

// The PCR fields of an adaptation field whose PCR_flag is set: `pcr` in
// 27 MHz ticks, below PCR_WRAP; the reserved bits are ones.
inline void ts_set_pcr(uint8_t *packet, int64_t pcr) {
    const int64_t base = pcr / 300;
    const int64_t extension = pcr % 300;
    packet[6] = static_cast<uint8_t>(base >> 25);
    packet[7] = static_cast<uint8_t>(base >> 17);
    packet[8] = static_cast<uint8_t>(base >> 9);
    packet[9] = static_cast<uint8_t>(base >> 1);
    packet[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E | extension >> 8);
    packet[11] = static_cast<uint8_t>(extension & 0xFF);
}

// The PES header at the start of a payload unit (2.4.3.6):
//   00 00 01 | stream_id | PES_packet_length (16) | 10 SC P D C O | PTS_DTS_flags ... |
//   PES_header_data_length | PTS (5 bytes: 4 bits '0010'/'0011', 33 bits with
//   marker bits) ...
// Stream ids without the optional header (padding, private_stream_2, ECM,
// EMM, directory, DSM-CC, H.222.1 type E) carry no PTS.
inline bool pes_stream_has_header(uint8_t stream_id) {
    return stream_id != 0xBC && stream_id != 0xBE && stream_id != 0xBF && stream_id != 0xF0 &&
           stream_id != 0xF1 && stream_id != 0xF2 && stream_id != 0xF8 && stream_id != 0xFF;
}

// The PTS (90 kHz) of the PES header that starts in `payload` of `length`
// bytes; -1 when it carries none or is too short to tell.
inline int64_t pes_pts(const uint8_t *payload, int length) {
    if (length < 14 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1 ||
        !pes_stream_has_header(payload[3]) || (payload[6] & 0xC0) != 0x80 ||
        (payload[7] & 0x80) == 0)
        return -1;
    const uint8_t *p = payload + 9;
    return static_cast<int64_t>((p[0] >> 1) & 0x07) << 30 | static_cast<int64_t>(p[1]) << 22 |
           static_cast<int64_t>(p[2] >> 1) << 15 | static_cast<int64_t>(p[3]) << 7 | p[4] >> 1;
}
