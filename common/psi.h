// PSI sections (ISO/IEC 13818-1, 2.4.4) as the programs and tools read them:
// the section header, its CRC_32, and the entries of the PAT and the PMT.
//
// A section starts in a packet's payload after the pointer_field when
// payload_unit_start_indicator is set:
//   +----------+---------+-+-+--+--------------------+--- ... ---+---------+
//   | table_id | S 0 11 section_length (12 bits)     | body      | CRC_32  |
//   +----------+---------+-+-+--+--------------------+--- ... ---+---------+
//   section_length counts the bytes after it, CRC_32 included; with S set
//   (the long form) the body begins with
//   table_id_extension (16) | 11 version (5) C | section_number | last_section_number
//
// PAT (table_id 0x00) entries, 4 bytes each until the CRC:
//   program_number (16) | 111 PID (13)     program 0 names the network PID
// PMT (table_id 0x02) after the long header:
//   111 PCR_PID (13) | 1111 program_info_length (12) | descriptors |
//   entries: stream_type (8) | 111 elementary_PID (13) | 1111 ES_info_length (12) | descriptors
#pragma once

#include "ts_packet.h"

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr uint8_t TABLE_ID_PAT = 0x00;
inline constexpr uint8_t TABLE_ID_CAT = 0x01;
inline constexpr uint8_t TABLE_ID_PMT = 0x02;
// The section header up to and including section_length.
inline constexpr int PSI_SHORT_HEADER = 3;
// The long form's header: table_id up to last_section_number.
inline constexpr int PSI_LONG_HEADER = 8;
inline constexpr int PSI_CRC_SIZE = 4;
// section_length is at most 1021 for the PSI tables, 4093 for private ones.
inline constexpr int PSI_MAX_SECTION = PSI_SHORT_HEADER + 4093;

// The section that starts in `packet`, after its pointer_field, with the
// bytes left in the packet from there in `left`; null when no section starts
// in it or the pointer_field leads out of it. A section longer than `left`
// goes on in the next packets of its PID.
inline const uint8_t *psi_section_in_packet(const uint8_t *packet, int &left) {
    if (!ts_payload_unit_start(packet) || ts_payload_length(packet) == 0)
        return nullptr;
    const int pointer_at = ts_payload_offset(packet);
    const int at = pointer_at + 1 + packet[pointer_at];
    left = TS_PACKET_SIZE - at;
    return left > 0 ? packet + at : nullptr;
}

inline uint8_t psi_table_id(const uint8_t *section) {
    return section[0];
}

inline bool psi_long_form(const uint8_t *section) {
    return (section[1] & 0x80) != 0;
}

inline int psi_section_length(const uint8_t *section) {
    return (section[1] & 0x0F) << 8 | section[2];
}

// The whole section, header and CRC included.
inline int psi_total_length(const uint8_t *section) {
    return PSI_SHORT_HEADER + psi_section_length(section);
}

inline int psi_table_id_extension(const uint8_t *section) {
    return section[3] << 8 | section[4];
}

inline int psi_version(const uint8_t *section) {
    return (section[5] >> 1) & 0x1F;
}

inline bool psi_current_next(const uint8_t *section) {
    return (section[5] & 0x01) != 0;
}

// The CRC-32 of MPEG-2 sections (polynomial 0x04C11DB7, initial value all
// ones, no reflection, no final XOR). Over a whole section, CRC_32 included,
// it is 0.
inline constexpr std::array<uint32_t, 256> MPEG_CRC32_TABLE = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? crc << 1 ^ 0x04C11DB7u : crc << 1;
        table[byte] = crc;
    }
    return table;
}();

inline uint32_t mpeg_crc32(const uint8_t *bytes, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        crc = crc << 8 ^ MPEG_CRC32_TABLE[(crc >> 24 ^ bytes[i]) & 0xFF];
    return crc;
}

// Whether `available` bytes hold the section's header and all of the
// section_length bytes after it.
inline bool psi_section_fits(const uint8_t *section, size_t available) {
    return available >= static_cast<size_t>(PSI_SHORT_HEADER) &&
           static_cast<size_t>(psi_total_length(section)) <= available;
}

// Whether the section is long enough for the long form's header and CRC_32.
inline bool psi_long_enough(const uint8_t *section) {
    return psi_total_length(section) >= PSI_LONG_HEADER + PSI_CRC_SIZE;
}

// Whether `available` bytes hold the whole long-form section and its CRC_32
// is right.
inline bool psi_section_valid(const uint8_t *section, size_t available) {
    return psi_section_fits(section, available) && psi_long_form(section) &&
           psi_long_enough(section) &&
           mpeg_crc32(section, static_cast<size_t>(psi_total_length(section))) == 0;
}

// The entries of a long-form section: after its header, before its CRC.
inline const uint8_t *psi_entries(const uint8_t *section) {
    return section + PSI_LONG_HEADER;
}
inline int psi_entries_length(const uint8_t *section) {
    const int length = psi_total_length(section) - PSI_LONG_HEADER - PSI_CRC_SIZE;
    return length > 0 ? length : 0;
}

// PAT entry `index` (of psi_entries_length / 4).
inline int pat_program_number(const uint8_t *section, int index) {
    const uint8_t *entry = psi_entries(section) + 4 * index;
    return entry[0] << 8 | entry[1];
}
inline int pat_pid(const uint8_t *section, int index) {
    const uint8_t *entry = psi_entries(section) + 4 * index;
    return (entry[2] & 0x1F) << 8 | entry[3];
}
inline int pat_entry_count(const uint8_t *section) {
    return psi_entries_length(section) / 4;
}

// The PMT's fixed fields after the long header: in a section of 16 bytes at
// least (header, these four, CRC_32).
inline constexpr int PMT_FIXED_END = PSI_LONG_HEADER + 4;

inline int pmt_pcr_pid(const uint8_t *section) {
    return (section[8] & 0x1F) << 8 | section[9];
}
inline int pmt_program_info_length(const uint8_t *section) {
    return (section[10] & 0x0F) << 8 | section[11];
}

// Calls `take(stream_type, elementary_pid)` for each elementary stream of a
// PMT section that psi_section_valid accepted; stops at an entry that
// would run past the CRC. Returns false when the section is cut short that way.
template <typename Take> bool pmt_for_each_stream(const uint8_t *section, Take &&take) {
    const int end = psi_total_length(section) - PSI_CRC_SIZE;
    if (end < PMT_FIXED_END)
        return false;
    int at = PMT_FIXED_END + pmt_program_info_length(section);
    while (at + 5 <= end) {
        const uint8_t *entry = section + at;
        const int es_info_length = (entry[3] & 0x0F) << 8 | entry[4];
        if (at + 5 + es_info_length > end)
            return false;
        take(static_cast<int>(entry[0]), (entry[1] & 0x1F) << 8 | entry[2]);
        at += 5 + es_info_length;
    }
    return at == end;
}
