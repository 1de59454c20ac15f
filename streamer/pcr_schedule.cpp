// The PCR schedule's arithmetic: anchoring, interpolation and re-anchoring.
#include "pcr_schedule.h"

namespace {

// Exact products of ticks, packets and rates of up to 10^12 bit/s.
__extension__ typedef __int128 wide;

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
    return bps > 0 && wide{packets} * BITS_BY_HZ > wide{ticks} * bps;
}

int64_t pcr_ceiling_ticks(int64_t packets, int64_t bps) {
    return static_cast<int64_t>((wide{packets} * BITS_BY_HZ + bps - 1) / bps);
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
