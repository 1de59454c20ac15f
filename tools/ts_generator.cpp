// The test stream generators: a mixed stream that exercises every kind of
// packet the sender treats apart, and streams paced by their own PCR.
#include "ts_generator.h"

#include "psi.h"
#include "ts_packet.h"
#include "wire_bytes.h"

#include <array>
#include <cmath>

// The generator's header has its own copies of these constants, and a difference from the packet
// code stops the build here.
static_assert(TSGEN_PCR_WRAP == static_cast<uint64_t>(PCR_WRAP));
static_assert(TSGEN_NULL_PID == TS_PID_NULL);

namespace {

constexpr size_t TS_BYTES = TS_PACKET_SIZE;

// A linear congruential generator whose modulus of 2^32 comes from unsigned wraparound, so a seed
// gives the same bytes on every platform. The top byte is used because the low bits of such a
// generator repeat after short periods.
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

// Packet n takes slot n % 10, so packet 23 is slot 3, a payload packet on 0x101. That PID has two
// slots, so its counter moves twice per round.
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

// The payload has 184 bytes and the pointer takes one, so a section may be at most 183 bytes long,
// CRC included. The rest is filled with 0xFF.
void put_section(uint8_t *payload, const uint8_t *section, size_t length) {
    payload[0] = 0; // pointer_field
    for (size_t i = 0; i < length; ++i)
        payload[1 + i] = section[i];
    for (size_t i = 1 + length; i < TS_BYTES - 4; ++i)
        payload[i] = 0xFF;
}

// The CRC covers the length field too, so the builders must fill that in before they call this.
// The buffer needs four more bytes for the CRC.
size_t finish_section(uint8_t *section, size_t length_without_crc) {
    put_be32(section + length_without_crc, mpeg_crc32(section, length_without_crc));
    return length_without_crc + PSI_CRC_SIZE;
}

struct ElementaryStream {
    uint8_t type;
    uint16_t pid;
};

// `streams` is borrowed, not owned: the array has to outlive the Program, as the constant tables
// here do.
struct Program {
    uint16_t number;
    uint16_t pmt_pid;
    uint16_t pcr_pid;
    const ElementaryStream *streams;
    size_t stream_count;
};

constexpr ElementaryStream MIXED_STREAMS[] = {
    {0x1B, 0x101}, {0x03, 0x102}, {0x06, 0x103}, {0x06, 0x104}, {0x06, 0x105}};
// The 5 is the number of entries in MIXED_STREAMS and has to change with it.
constexpr Program MIXED_PROGRAM = {1, TSGEN_PMT_PID, TSGEN_PCR_PID, MIXED_STREAMS, 5};

size_t build_pat(uint8_t *s, const Program *programs, size_t count) {
    size_t n = 0;
    s[n++] = 0x00;
    const size_t length_at = n;
    n += 2;
    s[n++] = 0x00; // transport_stream_id 1
    s[n++] = 0x01;
    s[n++] = 0xC1;
    s[n++] = 0x00;
    s[n++] = 0x00;
    for (size_t i = 0; i < count; ++i) {
        s[n++] = static_cast<uint8_t>(programs[i].number >> 8);
        s[n++] = static_cast<uint8_t>(programs[i].number & 0xFF);
        s[n++] = static_cast<uint8_t>(0xE0 | (programs[i].pmt_pid >> 8));
        s[n++] = static_cast<uint8_t>(programs[i].pmt_pid & 0xFF);
    }
    // The length counts what follows its own field: the first 3 bytes are left out and the 4 of
    // the CRC, not yet written, are added. With one program n is 12, so the field says 13 and the
    // whole section has 16 bytes.
    const size_t section_length = n - 3 + 4;
    s[length_at] = static_cast<uint8_t>(0xB0 | (section_length >> 8));
    s[length_at + 1] = static_cast<uint8_t>(section_length & 0xFF);
    return finish_section(s, n);
}

// Built like the PAT, with the length filled in last. Twelve bytes come before the streams and
// each stream takes five, so the mixed program gives n = 37, a length of 38 and 41 bytes in all.
// More than 33 streams would not fit put_section's single packet.
size_t build_pmt(uint8_t *s, const Program &program) {
    size_t n = 0;
    s[n++] = 0x02;
    const size_t length_at = n;
    n += 2;
    s[n++] = static_cast<uint8_t>(program.number >> 8);
    s[n++] = static_cast<uint8_t>(program.number & 0xFF);
    s[n++] = 0xC1;
    s[n++] = 0x00;
    s[n++] = 0x00;
    s[n++] = static_cast<uint8_t>(0xE0 | (program.pcr_pid >> 8));
    s[n++] = static_cast<uint8_t>(program.pcr_pid & 0xFF);
    s[n++] = 0xF0; // program_info_length 0
    s[n++] = 0x00;
    for (size_t i = 0; i < program.stream_count; ++i) {
        s[n++] = program.streams[i].type;
        s[n++] = static_cast<uint8_t>(0xE0 | (program.streams[i].pid >> 8));
        s[n++] = static_cast<uint8_t>(program.streams[i].pid & 0xFF);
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
    // One counter for each value of the 13-bit PID, so a PID can index it directly.
    std::array<uint8_t, 8192> continuity{};
    Lcg random{config.seed};
    uint64_t pcr_base = 0;
    for (size_t index = 0; index < config.packet_count; ++index) {
        const Slot slot = SCHEDULE[index % SCHEDULE.size()];
        std::array<uint8_t, TS_BYTES> packet{};
        int control = TS_AFC_PAYLOAD;
        size_t payload_at = 4;
        bool unit_start = false;
        switch (slot.kind) {
        case Kind::pat:
        case Kind::pmt: {
            unit_start = true;
            uint8_t section[TS_BYTES];
            const size_t length = slot.kind == Kind::pat ? build_pat(section, &MIXED_PROGRAM, 1)
                                                         : build_pmt(section, MIXED_PROGRAM);
            put_section(&packet[4], section, length);
            // A start position at the end of the packet keeps the random fill below away from the
            // section.
            payload_at = TS_BYTES;
            break;
        }
        case Kind::pcr: {
            control = TS_AFC_BOTH;
            packet[4] = 7;    // adaptation_field_length
            packet[5] = 0x10; // PCR_flag
            // The base runs at 90 kHz and the full PCR at 27 MHz, hence the factor 300. Each round
            // of ten packets adds 2700, or 30 ms, and the first PCR is already at 30 ms.
            pcr_base += 2700;
            ts_set_pcr(packet.data(), static_cast<int64_t>(pcr_base * 300));
            payload_at = 12;
            break;
        }
        case Kind::payload_only:
        case Kind::null:
            break;
        case Kind::adaptation_only:
            control = TS_AFC_ADAPTATION;
            packet[4] = 183;
            packet[5] = 0x00;
            for (size_t i = 6; i < TS_BYTES; ++i)
                packet[i] = 0xFF;
            payload_at = TS_BYTES;
            break;
        case Kind::empty_adaptation:
            control = TS_AFC_BOTH;
            // With length 0 the field is its length byte alone, with no flags, so the payload
            // starts at byte 5.
            packet[4] = 0;
            payload_at = 5;
            break;
        case Kind::reserved:
            control = TS_AFC_RESERVED;
            break;
        }
        // The continuity counter advances only on packets with a payload.
        uint8_t &cc = continuity[slot.pid];
        // The header gets the counter before it advances, and ts_has_payload then reads the
        // control bits just written, so this order has to stay.
        ts_set_header(packet.data(), slot.pid, control, cc);
        if (unit_start)
            ts_set_payload_unit_start(packet.data());
        if (ts_has_payload(packet.data()))
            cc = static_cast<uint8_t>((cc + 1) & 0x0F);
        for (size_t i = payload_at; i < TS_BYTES; ++i)
            packet[i] = slot.kind == Kind::null ? 0xFF : random.next();
        out.insert(out.end(), packet.begin(), packet.end());
        // A packet_size of 204 adds 16 bytes here. They come from the same random sequence, so the
        // same seed gives different payloads for 188 and 204.
        for (size_t i = TS_BYTES; i < config.packet_size; ++i)
            out.push_back(random.next()); // stands in for Reed-Solomon parity
    }
    return out;
}

namespace {

constexpr ElementaryStream FIRST_STREAMS[] = {{0x1B, 0x101}};
constexpr ElementaryStream SECOND_STREAMS[] = {{0x1B, 0x201}};
constexpr double PSI_INTERVAL_SECONDS = 0.1;

// Holds the configuration by reference, so that must outlive the writer. Its creator initialises
// the members by position, so their order matters.
struct PacedWriter {
    const PacedTsConfig &config;
    std::vector<uint8_t> out;
    std::array<uint8_t, 8192> continuity{};
    Lcg random;

    // The caller fills the bytes between the header and `payload_at`; the header and everything
    // from `payload_at` on are written here. TS_BYTES as the start means no random bytes.
    void put(std::array<uint8_t, TS_BYTES> &packet, uint16_t pid, int control, size_t payload_at,
             bool unit_start = false) {
        uint8_t &cc = continuity[pid];
        ts_set_header(packet.data(), pid, control, cc);
        if (unit_start)
            ts_set_payload_unit_start(packet.data());
        if (ts_has_payload(packet.data()))
            cc = static_cast<uint8_t>((cc + 1) & 0x0F);
        for (size_t i = payload_at; i < TS_BYTES; ++i)
            packet[i] = random.next();
        out.insert(out.end(), packet.begin(), packet.end());
        for (size_t i = TS_BYTES; i < config.packet_size; ++i)
            out.push_back(random.next());
    }

    void section(uint16_t pid, const uint8_t *bytes, size_t length) {
        std::array<uint8_t, TS_BYTES> packet{};
        put_section(&packet[4], bytes, length);
        put(packet, pid, TS_AFC_PAYLOAD, TS_BYTES, true);
    }

    // An adaptation-field-only packet that spans the packet, with a PCR.
    void pcr(uint16_t pid, uint64_t value, bool discontinuity) {
        std::array<uint8_t, TS_BYTES> packet{};
        packet[4] = 183;
        packet[5] = static_cast<uint8_t>(0x10 | (discontinuity ? 0x80 : 0));
        // The reduction lets callers add a start value, a jump and the elapsed ticks without
        // caring about the wrap.
        ts_set_pcr(packet.data(), static_cast<int64_t>(value % TSGEN_PCR_WRAP));
        for (size_t i = 12; i < TS_BYTES; ++i)
            packet[i] = 0xFF;
        put(packet, pid, TS_AFC_ADAPTATION, TS_BYTES);
    }

    void payload(uint16_t pid) {
        std::array<uint8_t, TS_BYTES> packet{};
        put(packet, pid, TS_AFC_PAYLOAD, TS_HEADER_SIZE);
    }
};

// The rate follows a raised cosine from the lower rate at t = 0 to the maximum half a period
// later. From 10 to 30 Mb/s over 8 s it is 20 at 2 s and 30 at 4 s. Without a higher maximum the
// rate is constant and swing_seconds is not used.
double rate_at(const PacedTsConfig &config, double t) {
    if (config.max_rate_mbps <= config.rate_mbps)
        return config.rate_mbps * 1e6;
    const double swing = (1.0 - std::cos(2.0 * M_PI * t / config.swing_seconds)) / 2.0;
    return (config.rate_mbps + (config.max_rate_mbps - config.rate_mbps) * swing) * 1e6;
}

} // namespace

std::vector<uint8_t> generate_paced_ts(const PacedTsConfig &config) {
    PacedWriter writer{config, {}, {}, Lcg{config.seed}};
    const Program programs[] = {
        {1, TSGEN_PMT_PID, config.pcr_pid, FIRST_STREAMS, 1},
        {2, TSGEN_SECOND_PMT_PID, TSGEN_SECOND_PCR_PID, SECOND_STREAMS, 1},
    };
    const auto program_count = static_cast<size_t>(config.programs >= 2 ? 2 : 1);
    const double pcr_interval = config.pcr_interval_ms / 1000.0;
    double t = 0.0; // when the next packet is due
    double next_psi = 0.0;
    double next_pcr = 0.0;
    uint64_t jump = 0;
    bool flag_next = false;
    int64_t index = 0;
    // Each packet takes its time at the rate of the moment it starts.
    const auto advance = [&] {
        // A packet is 1504 bits, so at 10 Mb/s the clock moves on by 150.4 microseconds. Each
        // packet written needs one call, or the PCRs no longer match the bytes between them.
        t += static_cast<double>(TS_BYTES * 8) / rate_at(config, t);
        ++index;
    };
    while (t < config.seconds) {
        // Adding the wrap minus the jump sets the clock back by the jump once pcr() has reduced
        // the sum, with no negative numbers. The test for jump == 0 makes this happen once, and
        // the flag waits for the next PCR of the first program.
        if (config.discontinuity_packet >= 0 && index >= config.discontinuity_packet && jump == 0) {
            jump = TSGEN_PCR_WRAP - TSGEN_DISCONTINUITY_JUMP;
            flag_next = true;
        }
        if (config.psi && t >= next_psi) {
            uint8_t section[TS_BYTES];
            writer.section(0, section, build_pat(section, programs, program_count));
            advance();
            for (size_t p = 0; p < program_count; ++p) {
                writer.section(programs[p].pmt_pid, section, build_pmt(section, programs[p]));
                advance();
            }
            // Adding to the due time, not to `t`, keeps a late table from delaying all the later
            // ones. `continue` then checks again what is due.
            next_psi += PSI_INTERVAL_SECONDS;
            continue;
        }
        if (t >= next_pcr) {
            const auto ticks = static_cast<uint64_t>(std::llround(t * 27e6));
            writer.pcr(config.pcr_pid, config.pcr_start + jump + ticks, flag_next);
            flag_next = false;
            advance();
            if (program_count == 2) {
                // The second program's clock runs at half speed, 13.5 million ticks per second of
                // stream, and does not take part in the jump.
                const auto slow = static_cast<uint64_t>(std::llround(t * 13.5e6));
                writer.pcr(TSGEN_SECOND_PCR_PID, config.pcr_start + slow, false);
                advance();
            }
            next_pcr += pcr_interval;
            continue;
        }
        // `index` counts tables and PCR packets as well, so the two programs alternate by position
        // in the stream and not strictly by payload packet.
        writer.payload(program_count == 2 && index % 2 == 1 ? 0x201 : 0x101);
        advance();
    }
    // `out` is a member and not a local variable, so without std::move the whole stream would be
    // copied.
    return std::move(writer.out);
}
