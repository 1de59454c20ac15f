// Pacing by the file's own program clock reference (--pcr): the stream clock
// at every file packet, and the clock of the frames that the sender paces by.
//
// PcrTimeline gives the schedule (pcr_schedule.h) the PCRs that the file scan
// (pcr_file_scan.h) finds as the sender goes. PcrClock is what the frame path
// sees: told of each file packet that goes into a frame, it knows when the
// frame in assembly is due and how long to pause after it.
#pragma once

#include "pcr_file_scan.h"
#include "pcr_schedule.h"

#include <cstdint>

// The stream clock at each packet of the file, over all its passes.
class PcrTimeline {
  public:
    // Starts on the open file `fd` from what start-up probed, with a ceiling
    // of `ceiling_bps` (0: none) on the rate the PCRs may ask.
    void start(int fd, int packet_size, int looping, const PcrProbe &probe,
               int64_t ceiling_bps = 0);

    // Ticks of the stream clock at packet `index`. Asked for in order: an
    // index may go back no further than the last PCR before the highest one
    // asked for.
    int64_t ticks(int64_t index);

    // Why the search stopped at a pass without packets; EmptyPass::none while
    // it goes on.
    EmptyPass empty_pass() const { return scan_.empty_pass(); }

  private:
    // Says on standard error, once, that an interval was placed at the
    // ceiling.
    void report_capping();

    PcrSchedule schedule_;
    PcrFileScan scan_;
    int pid_ = NO_PID;
    bool capping_reported_ = false;
};

// The clock of the frames: each leaves when its first packet is due, as RTP
// datagrams of TS are timed by their first byte (RFC 2250, SMPTE 2022-2); a
// PCR later in the frame arrives early by its place in it.
class PcrClock {
  public:
    // Starts on the open file `fd` from what start-up probed, as the
    // timeline; the first frame begins with the file's first packet.
    void start(int fd, int packet_size, int looping, const PcrProbe &probe,
               int64_t ceiling_bps = 0);

    // A packet of the file goes into the frame in assembly; the packets the
    // sender inserts take no place on the file's clock.
    void take_file_packet() { ++file_packets_; }

    // The stream clock when the frame in assembly is due.
    int64_t frame_ticks() const { return frame_ticks_; }

    // The frame in assembly is complete; the next begins with the next file
    // packet. Returns the nanoseconds from this frame's time to the next
    // one's, and moves on to it.
    int64_t finish_frame();

    // Set once the file changed so that a pass holds no packet: the run
    // cannot go on.
    EmptyPass empty_pass() const { return timeline_.empty_pass(); }

  private:
    int64_t departure_ticks(int64_t first_packet);

    PcrTimeline timeline_;
    int64_t file_packets_ = 0; // taken into frames, over all passes
    int64_t frame_ticks_ = 0;
};
