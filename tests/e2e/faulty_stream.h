// A paced test stream with faults made in it at known times, each counted
// once by a stream-health indicator: a packet lost, a PAT gap of 700 ms, a
// PCR gap of 220 ms, a packet marked damaged, a bad sync byte and a PMT
// whose CRC_32 fails. Every fault keeps the packet count, so that the
// stream's times stay where the PCRs say.
#pragma once

#include "ts_generator.h"
#include "ts_packet.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace faulty_stream {

inline constexpr double RATE_MBPS = 4.0;
inline constexpr double PCR_INTERVAL_MS = 20.0;
inline constexpr int DATA_PID = 0x101;

// What each indicator must count, by its JSON name (every other one 0).
inline const std::map<std::string, uint64_t> EXPECTED = {
    {"cc_error", 1},
    {"pat_error", 1},
    {"transport_error", 1},
    {"sync_byte_error", 1},
    {"crc_error", 1},
    {"pcr_repetition_error", 1},
    // The PCR after the gap is 220 ms of PCR time on: a step out of range.
    {"pcr_discontinuity_error", 1},
};

class Stream {
  public:
    Stream(double seconds, size_t packet_size) : size_(packet_size) {
        PacedTsConfig config;
        config.seconds = seconds;
        config.rate_mbps = RATE_MBPS;
        config.pcr_interval_ms = PCR_INTERVAL_MS;
        config.packet_size = packet_size;
        bytes_ = generate_paced_ts(config);
    }
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    size_t packets() const { return bytes_.size() / size_; }
    // A packet's time in seconds: the stream's rate is constant.
    double time_of(size_t packet) const {
        return static_cast<double>(packet) * 188.0 * 8.0 / (RATE_MBPS * 1e6);
    }
    uint8_t *packet(size_t index) { return bytes_.data() + index * size_; }

    // The faults of EXPECTED, all before 5 s.
    void inject_all() {
        to_null(first_of(DATA_PID, 1.0));
        // The PAT's counter carries on over the gap: only the gap is a fault.
        int taken = 0;
        for (size_t i = first_of(TS_PID_PAT, 1.45); time_of(i) < 2.05;
             i = first_of(TS_PID_PAT, time_of(i + 1)), ++taken)
            to_null(i);
        for (size_t i = first_of(TS_PID_PAT, 2.05); i < packets();
             i = first_of(TS_PID_PAT, time_of(i + 1))) {
            uint8_t *p = packet(i);
            p[3] = static_cast<uint8_t>((p[3] & 0xF0) | ((p[3] - taken) & 0x0F));
        }
        for (size_t i = first_of(TSGEN_PCR_PID, 3.0); time_of(i) < 3.2;
             i = first_of(TSGEN_PCR_PID, time_of(i + 1)))
            to_null(i);
        packet(first_of(DATA_PID, 3.6))[1] |= 0x80; // transport_error_indicator
        packet(first_of(TSGEN_PCR_PID, 4.0))[0] = 0x00;
        damage_crc(first_of(TSGEN_PMT_PID, 4.5));
    }

    // The first packet of `pid` at or after `seconds`.
    size_t first_of(int pid, double seconds) const {
        for (size_t i = 0; i < packets(); ++i)
            if (time_of(i) >= seconds && ts_pid(bytes_.data() + i * size_) == pid)
                return i;
        return packets();
    }

    // The packet becomes a null packet: to its PID, a packet lost.
    void to_null(size_t index) {
        uint8_t *p = packet(index);
        ts_set_header(p, TS_PID_NULL, TS_AFC_PAYLOAD, 0);
        for (size_t i = TS_HEADER_SIZE; i < TS_PACKET_SIZE; ++i)
            p[i] = 0xFF;
    }

    // The last byte of the CRC_32 of the section that starts in the packet.
    void damage_crc(size_t index) {
        uint8_t *section = packet(index) + TS_HEADER_SIZE + 1 + packet(index)[TS_HEADER_SIZE];
        const int length = (section[1] & 0x0F) << 8 | section[2];
        section[3 + length - 1] ^= 0x01;
    }

  private:
    size_t size_;
    std::vector<uint8_t> bytes_;
};

} // namespace faulty_stream
