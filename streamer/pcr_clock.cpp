// The stream clock fed by the file scan, and the frames' departures on it.
#include "pcr_clock.h"

#include <cstdio>

void PcrTimeline::start(int fd, int packet_size, int looping, const PcrProbe &probe,
                        int64_t ceiling_bps) {
    pcr_schedule_start(schedule_, probe.first, probe.interval_ticks, probe.interval_packets,
                       ceiling_bps);
    // The scan resumes at the packet after the probe's first PCR, so it meets again the PCR that
    // closed the probed interval.
    scan_.start(fd, packet_size, probe.pid, looping, probe.first.index);
    pid_ = probe.pid;
    capping_reported_ = false;
    report_capping();
}

void PcrTimeline::report_capping() {
    if (capping_reported_ || schedule_.capped_packets == 0)
        return;
    capping_reported_ = true;
    fprintf(stderr,
            "The PCR of PID %d (0x%X) asks %.3f Mbps at packet %lld; intervals above --max-rate "
            "are sent at %.3f Mbps\n",
            pid_, static_cast<unsigned>(pid_),
            pcr_interval_bitrate(schedule_.capped_ticks, schedule_.capped_packets) / 1e6,
            static_cast<long long>(schedule_.capped_index),
            static_cast<double>(schedule_.ceiling_bps) / 1e6);
}

int64_t PcrTimeline::ticks(int64_t index) {
    PcrSample sample{};
    // Reads ahead only until the schedule covers `index`. Once the scan has ended, the loop stops
    // short and the schedule answers from the samples it has.
    while (index > schedule_.to_index && scan_.next_sample(sample))
        pcr_schedule_add(schedule_, sample);
    report_capping();
    return pcr_schedule_ticks(schedule_, index);
}

void PcrClock::start(int fd, int packet_size, int looping, const PcrProbe &probe,
                     int64_t ceiling_bps) {
    timeline_.start(fd, packet_size, looping, probe, ceiling_bps);
    file_packets_ = 0;
    frame_ticks_ = departure_ticks(0);
}

int64_t PcrClock::departure_ticks(int64_t first_packet) {
    return timeline_.ticks(first_packet);
}

int64_t PcrClock::finish_frame() {
    // The count of packets taken is also the index of the next one: after packets 0 to 6 it is 7.
    // A frame of inserted packets alone leaves it unchanged, giving a step of 0.
    const int64_t next = departure_ticks(file_packets_);
    // Converting both times before subtracting keeps rounding from adding up over many frames.
    const int64_t step = pcr_ticks_to_ns(next) - pcr_ticks_to_ns(frame_ticks_);
    frame_ticks_ = next;
    return step;
}
