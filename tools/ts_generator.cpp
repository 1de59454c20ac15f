#include "ts_generator.h"

#include <array>

namespace {

constexpr size_t TS_BYTES = 188;

// MPEG-2 PSI CRC-32 (polynomial 0x04C11DB7, MSB first, no final XOR).
uint32_t psi_crc32(const uint8_t *data, size_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

struct Lcg {
    uint32_t state;
    uint8_t next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    }
};

// What each slot of the repeating schedule carries.
enum class Kind { pat, pmt, pcr, payload_only, adaptation_only, empty_adaptation, reserved, null };

struct Slot {
    Kind kind;
    uint16_t pid;
};

constexpr std::array<Slot, 10> SCHEDULE = {{
    {Kind::pat, 0x0000},
    {Kind::pmt, TSGEN_PMT_PID},
    {Kind::pcr, TSGEN_PCR_PID},
    {Kind::payload_only, 0x101},
    {Kind::payload_only, 0x101},
    {Kind::adaptation_only, 0x102},
    {Kind::empty_adaptation, 0x103},
    {Kind::reserved, 0x104},
    {Kind::payload_only, 0x105},
    {Kind::null, TSGEN_NULL_PID},
}};

void put_section(uint8_t *payload, const uint8_t *section, size_t length) {
    payload[0] = 0; // pointer_field
    for (size_t i = 0; i < length; ++i)
        payload[1 + i] = section[i];
    for (size_t i = 1 + length; i < TS_BYTES - 4; ++i)
        payload[i] = 0xFF;
}

size_t finish_section(uint8_t *section, size_t length_without_crc) {
    const uint32_t crc = psi_crc32(section, length_without_crc);
    section[length_without_crc + 0] = static_cast<uint8_t>(crc >> 24);
    section[length_without_crc + 1] = static_cast<uint8_t>(crc >> 16);
    section[length_without_crc + 2] = static_cast<uint8_t>(crc >> 8);
    section[length_without_crc + 3] = static_cast<uint8_t>(crc);
    return length_without_crc + 4;
}

size_t build_pat(uint8_t *s) {
    const uint8_t body[] = {0x00,
                            0xB0,
                            13,
                            0x00,
                            0x01,
                            0xC1,
                            0x00,
                            0x00,
                            0x00,
                            0x01,
                            static_cast<uint8_t>(0xE0 | (TSGEN_PMT_PID >> 8)),
                            static_cast<uint8_t>(TSGEN_PMT_PID & 0xFF)};
    for (size_t i = 0; i < sizeof body; ++i)
        s[i] = body[i];
    return finish_section(s, sizeof body);
}

size_t build_pmt(uint8_t *s) {
    const uint16_t streams[][2] = {
        {0x1B, 0x101}, {0x03, 0x102}, {0x06, 0x103}, {0x06, 0x104}, {0x06, 0x105}};
    size_t n = 0;
    s[n++] = 0x02;
    const size_t length_at = n;
    n += 2;
    s[n++] = 0x00; // program_number 1
    s[n++] = 0x01;
    s[n++] = 0xC1;
    s[n++] = 0x00;
    s[n++] = 0x00;
    s[n++] = static_cast<uint8_t>(0xE0 | (TSGEN_PCR_PID >> 8));
    s[n++] = static_cast<uint8_t>(TSGEN_PCR_PID & 0xFF);
    s[n++] = 0xF0; // program_info_length 0
    s[n++] = 0x00;
    for (const auto &stream : streams) {
        s[n++] = static_cast<uint8_t>(stream[0]);
        s[n++] = static_cast<uint8_t>(0xE0 | (stream[1] >> 8));
        s[n++] = static_cast<uint8_t>(stream[1] & 0xFF);
        s[n++] = 0xF0;
        s[n++] = 0x00;
    }
    const size_t section_length = n - 3 + 4;
    s[length_at] = static_cast<uint8_t>(0xB0 | (section_length >> 8));
    s[length_at + 1] = static_cast<uint8_t>(section_length & 0xFF);
    return finish_section(s, n);
}

} // namespace

std::vector<uint8_t> generate_ts(const TsGeneratorConfig &config) {
    std::vector<uint8_t> out;
    out.reserve(config.packet_count * config.packet_size);
    std::array<uint8_t, 8192> continuity{};
    Lcg random{config.seed};
    uint64_t pcr_base = 0;
    for (size_t index = 0; index < config.packet_count; ++index) {
        const Slot slot = SCHEDULE[index % SCHEDULE.size()];
        std::array<uint8_t, TS_BYTES> packet{};
        packet[0] = 0x47;
        packet[1] = static_cast<uint8_t>(slot.pid >> 8);
        packet[2] = static_cast<uint8_t>(slot.pid & 0xFF);
        uint8_t control = 0x1; // adaptation_field_control
        size_t payload_at = 4;
        switch (slot.kind) {
        case Kind::pat:
        case Kind::pmt: {
            packet[1] |= 0x40; // payload_unit_start_indicator
            uint8_t section[TS_BYTES];
            const size_t length = slot.kind == Kind::pat ? build_pat(section) : build_pmt(section);
            put_section(&packet[4], section, length);
            payload_at = TS_BYTES;
            break;
        }
        case Kind::pcr: {
            control = 0x3;
            packet[4] = 7;    // adaptation_field_length
            packet[5] = 0x10; // PCR_flag
            pcr_base += 2700;
            packet[6] = static_cast<uint8_t>(pcr_base >> 25);
            packet[7] = static_cast<uint8_t>(pcr_base >> 17);
            packet[8] = static_cast<uint8_t>(pcr_base >> 9);
            packet[9] = static_cast<uint8_t>(pcr_base >> 1);
            packet[10] = static_cast<uint8_t>(((pcr_base & 1) << 7) | 0x7E);
            packet[11] = 0x00;
            payload_at = 12;
            break;
        }
        case Kind::payload_only:
        case Kind::null:
            break;
        case Kind::adaptation_only:
            control = 0x2;
            packet[4] = 183;
            packet[5] = 0x00;
            for (size_t i = 6; i < TS_BYTES; ++i)
                packet[i] = 0xFF;
            payload_at = TS_BYTES;
            break;
        case Kind::empty_adaptation:
            control = 0x3;
            packet[4] = 0;
            payload_at = 5;
            break;
        case Kind::reserved:
            control = 0x0;
            break;
        }
        // The continuity counter advances only on packets with a payload.
        uint8_t &cc = continuity[slot.pid];
        packet[3] = static_cast<uint8_t>((control << 4) | (cc & 0x0F));
        if (control & 0x1)
            cc = static_cast<uint8_t>((cc + 1) & 0x0F);
        for (size_t i = payload_at; i < TS_BYTES; ++i)
            packet[i] = slot.kind == Kind::null ? 0xFF : random.next();
        out.insert(out.end(), packet.begin(), packet.end());
        for (size_t i = TS_BYTES; i < config.packet_size; ++i)
            out.push_back(random.next()); // stands in for Reed-Solomon parity
    }
    return out;
}
