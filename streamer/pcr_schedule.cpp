// The PCR schedule's arithmetic: anchoring, interpolation and re-anchoring.
#include "pcr_schedule.h"

namespace {

// Exact products of ticks, packets and rates of up to 10^12 bit/s, in two
// 64-bit halves: the 32-bit board has no 128-bit integer type.
struct Wide {
    uint64_t high = 0;
    uint64_t low = 0;
};

Wide multiply(uint64_t a, uint64_t b) {
    const uint64_t a_low = a & 0xFFFFFFFFu, a_high = a >> 32;
    const uint64_t b_low = b & 0xFFFFFFFFu, b_high = b >> 32;
    const uint64_t low_low = a_low * b_low;
    const uint64_t cross = (low_low >> 32) + (a_high * b_low & 0xFFFFFFFFu) + a_low * b_high;
    return {a_high * b_high + (a_high * b_low >> 32) + (cross >> 32),
            (cross << 32) | (low_low & 0xFFFFFFFFu)};
}

bool less(const Wide &a, const Wide &b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
}

Wide plus(Wide a, uint64_t b) {
    a.low += b;
    if (a.low < b)
        ++a.high;
    return a;
}

// The quotient's low 64 bits, bit by bit: called once per PCR interval.
uint64_t divide(const Wide &dividend, uint64_t divisor) {
    uint64_t quotient = 0;
    Wide remainder;
    for (int bit = 127; bit >= 0; --bit) {
        remainder.high = remainder.high << 1 | remainder.low >> 63;
        remainder.low = remainder.low << 1 |
                        ((bit >= 64 ? dividend.high >> (bit - 64) : dividend.low >> bit) & 1);
        if (!less(remainder, Wide{0, divisor})) {
            const bool borrow = remainder.low < divisor;
            remainder.low -= divisor;
            remainder.high -= borrow ? 1 : 0;
            if (bit < 64)
                quotient |= uint64_t{1} << bit;
        }
    }
    return quotient;
}

constexpr int64_t BITS_BY_HZ = int64_t{TS_PACKET_SIZE} * 8 * PCR_HZ;

// Notes an interval of `ticks` over `packets` ending at `index` that asks
// more than the ceiling; the rate becomes the ceiling's.
int64_t cap_interval(PcrSchedule &schedule, int64_t index, int64_t ticks, int64_t packets) {
    if (schedule.capped_packets == 0) {
        schedule.capped_index = index;
        schedule.capped_ticks = ticks;
        schedule.capped_packets = packets;
    }
    schedule.rate_ticks = pcr_ceiling_ticks(packets, schedule.ceiling_bps);
    schedule.rate_packets = packets;
    return schedule.rate_ticks;
}

} // namespace

bool pcr_above_ceiling(int64_t ticks, int64_t packets, int64_t bps) {
    if (bps <= 0 || packets <= 0)
        return false;
    // No time, or time going back, over some packets: faster than any ceiling.
    if (ticks <= 0)
        return true;
    return less(multiply(static_cast<uint64_t>(ticks), static_cast<uint64_t>(bps)),
                multiply(static_cast<uint64_t>(packets), BITS_BY_HZ));
}

int64_t pcr_ceiling_ticks(int64_t packets, int64_t bps) {
    if (packets <= 0 || bps <= 0)
        return 0;
    const Wide bits = multiply(static_cast<uint64_t>(packets), BITS_BY_HZ);
    return static_cast<int64_t>(
        divide(plus(bits, static_cast<uint64_t>(bps) - 1), static_cast<uint64_t>(bps)));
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
    if (pcr_above_ceiling(ticks, packets, ceiling_bps))
        cap_interval(schedule, first.index + packets, ticks, packets);
    schedule.to_index = first.index;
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
        schedule.to_ticks += packets * schedule.rate_ticks / schedule.rate_packets;
    }
    schedule.last_value = sample.value;
    schedule.last_has_value = sample.has_value;
    return !regular || capped;
}

int64_t pcr_schedule_ticks(const PcrSchedule &schedule, int64_t index) {
    if (index > schedule.to_index)
        return schedule.to_ticks +
               (index - schedule.to_index) * schedule.rate_ticks / schedule.rate_packets;
    const int64_t span = schedule.to_index - schedule.from_index;
    if (span == 0)
        return schedule.to_ticks;
    return schedule.from_ticks +
           (index - schedule.from_index) * (schedule.to_ticks - schedule.from_ticks) / span;
}
