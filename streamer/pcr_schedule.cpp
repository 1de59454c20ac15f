// The PCR schedule's arithmetic: anchoring, interpolation and re-anchoring.
#include "pcr_schedule.h"

double pcr_interval_bitrate(int64_t ticks, int64_t packets) {
    return static_cast<double>(packets) * TS_PACKET_SIZE * 8 * PCR_HZ / static_cast<double>(ticks);
}

void pcr_schedule_start(PcrSchedule &schedule, const PcrSample &first, int64_t ticks,
                        int64_t packets) {
    schedule = PcrSchedule{};
    schedule.rate_ticks = ticks;
    schedule.rate_packets = packets;
    schedule.to_index = first.index;
    schedule.to_ticks = first.index * ticks / packets;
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
    if (regular) {
        schedule.to_ticks += step;
        schedule.rate_ticks = step;
        schedule.rate_packets = packets;
    } else {
        schedule.to_ticks += packets * schedule.rate_ticks / schedule.rate_packets;
    }
    schedule.last_value = sample.value;
    schedule.last_has_value = sample.has_value;
    return !regular;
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
