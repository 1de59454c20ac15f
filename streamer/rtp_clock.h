// RTP timestamps of the media frames on the 90 kHz clock of MPEG transport
// streams (RFC 3551). A frame is stamped with its place in the send schedule,
// not with the moment it leaves: a late, dropped or rebuilt frame then still
// sits where a receiver's jitter buffer expects it.
#pragma once

#include <cstdint>

inline constexpr uint32_t RTP_CLOCK_HZ = 90000;

// Ticks of the 90 kHz clock in `ns` nanoseconds, rounded down.
inline uint64_t rtp_ticks_of_ns(uint64_t ns) {
    // 90000 / 10^9 = 9 / 100000; split so the product cannot overflow.
    return ns / 100000 * 9 + ns % 100000 * 9 / 100000;
}

// Frame `frame_index` of a schedule that began at `start` (in ticks) with one
// frame every `frame_period_ns`: start + index x period, wrapping at 2^32.
// Taken from the index rather than summed frame by frame, so rounding never
// accumulates.
inline uint32_t frame_rtp_timestamp(uint32_t start, uint64_t frame_index,
                                    uint64_t frame_period_ns) {
    return static_cast<uint32_t>(start + rtp_ticks_of_ns(frame_index * frame_period_ns));
}

// A frame paced by the file's PCR, at `pcr_ticks` of the 27 MHz stream clock:
// the 90 kHz clock is the PCR base, so the timestamps follow the file's own
// timing through its variable rate and its re-anchorings.
inline uint32_t pcr_rtp_timestamp(uint32_t start, int64_t pcr_ticks) {
    return static_cast<uint32_t>(start + static_cast<uint64_t>(pcr_ticks / 300));
}
