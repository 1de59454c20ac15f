// What the stream-health analysis (ts_health.h) hands out: the ETSI TR 101 290
// indicators it counts, the transport stream's rate, per PID its packets, rate
// and continuity errors; the table naming each indicator for the display, the
// JSON object and the metrics; and the record of an indicator's first
// occurrence or end.
#pragma once

#include "ts_packet.h"

#include <array>
#include <cstdint>

struct TsHealthPid {
    uint64_t packets = 0;
    uint32_t rate_bps = 0; // over the last second of stream time
    uint32_t cc_error = 0;
};

// A plain record: the names are the names of the JSON keys.
struct TsHealthCounters {
    // Priority 1
    uint64_t sync_loss = 0;
    uint64_t sync_byte_error = 0;
    uint64_t pat_error = 0;
    uint64_t cc_error = 0;
    uint64_t pmt_error = 0;
    uint64_t pid_error = 0;
    // Priority 2
    uint64_t transport_error = 0;
    uint64_t crc_error = 0;
    uint64_t pcr_repetition_error = 0;
    uint64_t pcr_discontinuity_error = 0;
    uint64_t pts_error = 0;
    uint64_t cat_error = 0;
    // The rate of 188-byte packets (a 204-byte packet's parity is not stream),
    // over the last second of stream time.
    uint64_t ts_rate_bps = 0;
    std::array<TsHealthPid, TS_PID_COUNT> pids{};
};

// In the order of TS_INDICATORS.
enum class TsIndicator : uint8_t {
    sync_loss,
    sync_byte_error,
    pat_error,
    cc_error,
    pmt_error,
    pid_error,
    transport_error,
    crc_error,
    pcr_repetition_error,
    pcr_discontinuity_error,
    pts_error,
    cat_error,
};
inline constexpr int TS_INDICATOR_COUNT = 12;

struct TsIndicatorInfo {
    const char *name;
    int priority; // TR 101 290's: 1 for decodability, 2 for what monitoring wants
    uint64_t TsHealthCounters::*count;
};

#define TS_INDICATOR(name, priority)                                                               \
    TsIndicatorInfo {                                                                              \
#name, priority, &TsHealthCounters::name                                                   \
    }
inline constexpr TsIndicatorInfo TS_INDICATORS[TS_INDICATOR_COUNT] = {
    TS_INDICATOR(sync_loss, 1),
    TS_INDICATOR(sync_byte_error, 1),
    TS_INDICATOR(pat_error, 1),
    TS_INDICATOR(cc_error, 1),
    TS_INDICATOR(pmt_error, 1),
    TS_INDICATOR(pid_error, 1),
    TS_INDICATOR(transport_error, 2),
    TS_INDICATOR(crc_error, 2),
    TS_INDICATOR(pcr_repetition_error, 2),
    TS_INDICATOR(pcr_discontinuity_error, 2),
    TS_INDICATOR(pts_error, 2),
    TS_INDICATOR(cat_error, 2),
};
#undef TS_INDICATOR

inline const TsIndicatorInfo &ts_indicator_info(TsIndicator indicator) {
    return TS_INDICATORS[static_cast<int>(indicator)];
}

// An indicator starts counting after a quiet spell (`begins`), or has been
// quiet again long enough (its end). For the owner's log, which limits how
// often it writes.
struct TsHealthEvent {
    TsIndicator indicator = TsIndicator::sync_loss;
    bool begins = false;
    int pid = -1;        // the PID of the first occurrence, -1 when none applies
    int64_t time_ns = 0; // stream time
    uint64_t count = 0;  // the indicator's count at that time
};
