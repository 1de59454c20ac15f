// Deterministic test transport streams: PAT/PMT, a PCR PID, elementary PIDs
// with every adaptation_field_control value, and null packets; and streams
// whose PCR paces them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TsGeneratorConfig {
    size_t packet_count = 1000;
    size_t packet_size = 188; // 188, or 204 with 16 parity bytes
    uint32_t seed = 1;
};

inline constexpr uint16_t TSGEN_PMT_PID = 0x1000;
inline constexpr uint16_t TSGEN_PCR_PID = 0x100;
inline constexpr uint16_t TSGEN_NULL_PID = 0x1FFF;

std::vector<uint8_t> generate_ts(const TsGeneratorConfig &config);

// A stream with a clock: packets placed in time at a constant rate, or at a
// rate that moves between two values, with a PCR at a fixed interval that
// tells exactly when each PCR packet is due. PAT and PMT every 100 ms.
struct PacedTsConfig {
    double seconds = 10.0;
    double rate_mbps = 3.0;     // the rate, or the low end of a variable one
    double max_rate_mbps = 0.0; // above rate_mbps: the rate swings up to this and back
    double swing_seconds = 4.0; // the period of that swing
    uint16_t pcr_pid = TSGEN_PCR_PID;
    double pcr_interval_ms = 40.0;
    uint64_t pcr_start = 0;            // the first PCR, 27 MHz ticks (the 33-bit base wraps)
    int64_t discontinuity_packet = -1; // from here the clock jumps back, flagged
    int programs = 1;                  // 2: a second program whose clock runs at half speed
    bool psi = true;                   // PAT and PMT
    size_t packet_size = 188;
    uint32_t seed = 1;
};

inline constexpr uint16_t TSGEN_SECOND_PMT_PID = 0x1010;
inline constexpr uint16_t TSGEN_SECOND_PCR_PID = 0x200;
inline constexpr uint64_t TSGEN_PCR_WRAP = (uint64_t{1} << 33) * 300;
// How far back the clock jumps at a discontinuity.
inline constexpr uint64_t TSGEN_DISCONTINUITY_JUMP = 3600ull * 27000000;

std::vector<uint8_t> generate_paced_ts(const PacedTsConfig &config);
