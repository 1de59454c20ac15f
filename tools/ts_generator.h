// Deterministic test transport streams: PAT/PMT, a PCR PID, elementary PIDs
// with every adaptation_field_control value, and null packets.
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
