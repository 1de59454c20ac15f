// The PCR schedule's arithmetic: anchoring, interpolation and re-anchoring.
#include "pcr_schedule.h"

namespace {

// Bits of one packet times clock ticks per second, so packets x this / ticks is a bit rate;
// keeping the factor whole lets rates be compared by products, without division.
constexpr int64_t BITS_BY_HZ = int64_t{TS_PACKET_SIZE} * 8 * PCR_HZ;

// Exact products of ticks, packets and rates of up to 10^12 bit/s exceed 64
// bits; the board's 32-bit target has no 128-bit type, so they are kept as
// two halves.
struct Wide {
    uint64_t high;
    uint64_t low;
    bool operator>(const Wide &other) const {
        return high != other.high ? high > other.high : low > other.low;
    }
};

// Schoolbook multiplication on 32-bit halves. Both factors must be non-negative, as the casts
// would turn a negative one into a huge value.
Wide multiply(int64_t a, int64_t b) {
    const auto x = static_cast<uint64_t>(a);
    const auto y = static_cast<uint64_t>(b);
    const uint64_t lo_lo = (x & 0xFFFFFFFF) * (y & 0xFFFFFFFF);
    const uint64_t hi_lo = (x >> 32) * (y & 0xFFFFFFFF);
    const uint64_t lo_hi = (x & 0xFFFFFFFF) * (y >> 32);
    const uint64_t hi_hi = (x >> 32) * (y >> 32);
    // At most 2^64 - 1: the three terms cannot carry out of 64 bits.
    const uint64_t cross = (lo_lo >> 32) + (hi_lo & 0xFFFFFFFF) + lo_hi;
    // The upper half of `cross` carries into `high`, its lower half lands above the low 32 bits:
    // 2^32 x 2^32 gives {1, 0}.
    return {hi_hi + (hi_lo >> 32) + (cross >> 32), cross << 32 | (lo_lo & 0xFFFFFFFF)};
}

// `n` / `d` (d above 0) rounded up, at most INT64_MAX.
int64_t divide_up(Wide n, int64_t d) {
    const auto divisor = static_cast<uint64_t>(d);
    // Such a quotient needs more than 64 bits. Past this check `high` is below the divisor, so it
    // can serve as the starting remainder of the long division.
    if (n.high >= divisor)
        return INT64_MAX;
    uint64_t remainder = n.high;
    uint64_t quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
        const bool carry = (remainder >> 63) != 0;
        remainder = remainder << 1 | (n.low >> bit & 1);
        quotient <<= 1;
        if (carry || remainder >= divisor) {
            remainder -= divisor;
            quotient |= 1;
        }
    }
    // 7 / 2 leaves quotient 3 and remainder 1, hence 4.
    if (remainder != 0)
        ++quotient;
    return quotient > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(quotient);
}

// Notes an interval of `ticks` over `packets` ending at `index` that asks
// more than the ceiling; the rate becomes the ceiling's.
int64_t cap_interval(PcrSchedule &schedule, int64_t index, int64_t ticks, int64_t packets) {
    // Later capped intervals leave this record of the first one alone.
    if (schedule.capped_packets == 0) {
        schedule.capped_index = index;
        schedule.capped_ticks = ticks;
        schedule.capped_packets = packets;
    }
    // Storing the ceiling's rate also slows the packets after this interval, and a following
    // irregular interval.
    schedule.rate_ticks = pcr_ceiling_ticks(packets, schedule.ceiling_bps);
    schedule.rate_packets = packets;
    return schedule.rate_ticks;
}

} // namespace

bool pcr_above_ceiling(int64_t ticks, int64_t packets, int64_t bps) {
    // Cross-multiplied and strict: a rate exactly at the ceiling passes.
    return bps > 0 && multiply(packets, BITS_BY_HZ) > multiply(ticks, bps);
}

int64_t pcr_ceiling_ticks(int64_t packets, int64_t bps) {
    // 100 packets at 10,000,000 bit/s take 406,080 ticks.
    return divide_up(multiply(packets, BITS_BY_HZ), bps);
}

double pcr_interval_bitrate(int64_t ticks, int64_t packets) {
    return static_cast<double>(packets) * TS_PACKET_SIZE * 8 * PCR_HZ / static_cast<double>(ticks);
}

void pcr_schedule_start(PcrSchedule &schedule, const PcrSample &first, int64_t ticks,
                        int64_t packets, int64_t ceiling_bps) {
    schedule = PcrSchedule{};
    schedule.ceiling_bps = ceiling_bps;
    schedule.rate_ticks = ticks;
    schedule.rate_packets = packets;
    // Must precede the placing of the first sample below, which uses the rate this may replace.
    if (pcr_above_ceiling(ticks, packets, ceiling_bps))
        cap_interval(schedule, first.index + packets, ticks, packets);
    schedule.to_index = first.index;
    // With 27000 ticks over 20 packets, a first PCR at packet 10 lands at 13500.
    schedule.to_ticks = first.index * schedule.rate_ticks / schedule.rate_packets;
    schedule.last_value = first.value;
    schedule.last_has_value = true;
}

bool pcr_schedule_add(PcrSchedule &schedule, const PcrSample &sample) {
    const int64_t packets = sample.index - schedule.to_index;
    const int64_t step = pcr_step(schedule.last_value, sample.value);
    const bool regular =
        sample.has_value && schedule.last_has_value && pcr_regular_step(step, sample.discontinuity);
    schedule.from_index = schedule.to_index;
    schedule.from_ticks = schedule.to_ticks;
    schedule.to_index = sample.index;
    const bool capped = regular && pcr_above_ceiling(step, packets, schedule.ceiling_bps);
    if (capped) {
        schedule.to_ticks += cap_interval(schedule, sample.index, step, packets);
    } else if (regular) {
        schedule.to_ticks += step;
        schedule.rate_ticks = step;
        schedule.rate_packets = packets;
    } else {
        // The rate stays untouched, so a run of irregular intervals keeps the last one set.
        schedule.to_ticks += packets * schedule.rate_ticks / schedule.rate_packets;
    }
    // Kept even after a jump: the next step is then measured on the new clock, which completes the
    // re-anchoring.
    schedule.last_value = sample.value;
    schedule.last_has_value = sample.has_value;
    return !regular || capped;
}

int64_t pcr_schedule_ticks(const PcrSchedule &schedule, int64_t index) {
    if (index > schedule.to_index)
        return schedule.to_ticks +
               (index - schedule.to_index) * schedule.rate_ticks / schedule.rate_packets;
    const int64_t span = schedule.to_index - schedule.from_index;
    // Happens when the first PCR is in packet 0 and no sample has followed; dividing by the span
    // would fail.
    if (span == 0)
        return schedule.to_ticks;
    // From packet 10 at 13500 to packet 30 at 40500, packet 15 gets 13500 + 5 x 27000 / 20 =
    // 20250.
    return schedule.from_ticks +
           (index - schedule.from_index) * (schedule.to_ticks - schedule.from_ticks) / span;
}
