// The schedule of pacing by the file's own program clock reference (--pcr):
// pure arithmetic over packet positions, fed PCR samples from outside.
//
// Every file packet gets a time on a continuous stream clock of 27 MHz ticks
// that starts at 0 with the file's first packet. Each PCR of the pacing PID
// anchors the packet that carries it; the packets between two PCRs are placed
// by linear interpolation over their position. Packets before the first PCR go
// at the rate of the first PCR interval, packets after the last one at the rate
// of the last interval.
//
// A PCR that is flagged as a discontinuity, goes backwards, stands still or
// jumps implausibly far forward (and so also the wrap of a file's clock when it
// is played again) does not stop or hurry the stream: the interval that ends on
// it is taken at the rate of the interval before, and the clock goes on from
// there. The wrap of the 33-bit PCR base is ordinary modular arithmetic.
//
// An interval whose PCRs ask more than the ceiling rate (a clock of 1-tick
// steps would otherwise burst at whatever the machine allows) is taken as
// irregular too, and placed at the ceiling.
#pragma once

#include "ts_packet.h"

#include <cstdint>

// A step forward longer than this is a jump, not an interval: streams carry a
// PCR at least every 100 ms, so this leaves room for gaps in a capture.
inline constexpr int64_t MAX_PCR_INTERVAL = PCR_HZ;

// One PCR met in the stream: `index` counts packets from the file's start
// over all passes. Without `has_value` it only marks how far the search got.
struct PcrSample {
    int64_t index;
    int64_t value;
    bool discontinuity;
    bool has_value = true;
};

// Where the clock stands: the segment between two samples that the next
// packets fall in, and the rate of the latest regular interval.
struct PcrSchedule {
    int64_t from_index = 0;
    int64_t from_ticks = 0;
    int64_t to_index = 0;
    int64_t to_ticks = 0;
    int64_t last_value = 0; // PCR of the sample at to_index
    bool last_has_value = false;
    int64_t rate_ticks = 0; // the latest regular interval: ticks over packets
    int64_t rate_packets = 1;
    int64_t ceiling_bps = 0; // 0: no ceiling
    // The first interval placed at the ceiling: the PCR that ends it, and
    // what it asked (ticks over packets); capped_packets 0 while none was.
    int64_t capped_index = 0;
    int64_t capped_ticks = 0;
    int64_t capped_packets = 0;
};

// Ticks from PCR `from` forward to PCR `to`, over the wrap of the base.
inline int64_t pcr_step(int64_t from, int64_t to) {
    return ((to - from) % PCR_WRAP + PCR_WRAP) % PCR_WRAP;
}

// Whether a step of `step` ticks to a PCR is an interval of the clock rather
// than a jump that re-anchors it.
inline bool pcr_regular_step(int64_t step, bool discontinuity) {
    return !discontinuity && step > 0 && step <= MAX_PCR_INTERVAL;
}

// Whether `packets` 188-byte packets over `ticks` (above 0) ask more than
// `bps` bits per second.
bool pcr_above_ceiling(int64_t ticks, int64_t packets, int64_t bps);

// The ticks that `packets` take at `bps`, rounded up so never faster.
int64_t pcr_ceiling_ticks(int64_t packets, int64_t bps);

// Starts the clock on the first sample, placed at the rate of the first
// interval (`ticks` over `packets`, both above 0) counted from packet 0, or at
// `ceiling_bps` (0: none) if that is lower.
void pcr_schedule_start(PcrSchedule &schedule, const PcrSample &first, int64_t ticks,
                        int64_t packets, int64_t ceiling_bps = 0);

// Moves the clock on to the next sample (index beyond the latest one).
// Returns whether its interval was not taken as its PCRs say: at the previous
// rate (a re-anchoring) or at the ceiling.
bool pcr_schedule_add(PcrSchedule &schedule, const PcrSample &sample);

// Ticks of the stream clock at packet `index`, which is not before the current
// segment; beyond its end at the latest rate.
int64_t pcr_schedule_ticks(const PcrSchedule &schedule, int64_t index);

// Bits per second of `packets` 188-byte packets over `ticks`.
double pcr_interval_bitrate(int64_t ticks, int64_t packets);

// Nanoseconds of `ticks` of the 27 MHz clock, rounded down.
inline int64_t pcr_ticks_to_ns(int64_t ticks) {
    return ticks / 27 * 1000 + ticks % 27 * 1000 / 27;
}
