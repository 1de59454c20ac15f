// The stream clock fed by the file scan, and the frames' departures on it.
#include "pcr_clock.h"

void PcrTimeline::start(int fd, int packet_size, int looping, const PcrProbe &probe) {
    pcr_schedule_start(schedule_, probe.first, probe.interval_ticks, probe.interval_packets);
    scan_.start(fd, packet_size, probe.pid, looping, probe.first.index);
}

int64_t PcrTimeline::ticks(int64_t index) {
    PcrSample sample{};
    while (index > schedule_.to_index && scan_.next_sample(sample))
        pcr_schedule_add(schedule_, sample);
    return pcr_schedule_ticks(schedule_, index);
}

void PcrClock::start(int fd, int packet_size, int looping, const PcrProbe &probe) {
    timeline_.start(fd, packet_size, looping, probe);
    file_packets_ = 0;
    frame_ticks_ = departure_ticks(0);
}

int64_t PcrClock::departure_ticks(int64_t first_packet) {
    return timeline_.ticks(first_packet);
}

int64_t PcrClock::finish_frame() {
    const int64_t next = departure_ticks(file_packets_);
    const int64_t step = pcr_ticks_to_ns(next) - pcr_ticks_to_ns(frame_ticks_);
    frame_ticks_ = next;
    return step;
}
