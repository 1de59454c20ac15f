// The pause after every frame, on absolute deadlines of the monotonic clock.
// A relative sleep would add each frame's own processing and wake-up latency
// to the period and run the stream slower than asked; a schedule of absolute
// deadlines keeps the average rate exact.
//
// A stall (a late wake-up, a slow disk, the wait for a refused destination)
// puts the sender behind its schedule. That time is repaid: while behind, a
// frame may leave as soon as the one before the previous is a whole period
// old, so at most two frames fall within any one period (one extra frame per
// period) until the schedule is met again. The receiver gets the asked average
// rate without a burst of back-to-back frames. Only a delay beyond
// MAX_PACING_DEBT_NS is forgiven: the schedule moves on by the excess.
#pragma once

#include "streamer_io.h"

#include <cstdint>

// Up to this much delay is made up for; twice the rate for as long again.
inline constexpr int64_t MAX_PACING_DEBT_NS = 1000000000;

struct FramePacer {
    int64_t due_ns = 0;       // when the frame in assembly is due on the schedule
    int64_t last_done_ns = 0; // when the frame before it was complete
    int started = 0;          // 0 until the first frame is complete
    int64_t forgiven_ns = 0;  // delay given up by the latest call, 0 if none
    int reported = 0;         // whether a forgiven delay has been reported
};

// Moves the schedule on by one frame completed at `now_ns` and returns the
// deadline its pause lasts until.
int64_t next_frame_deadline(FramePacer &pacer, int64_t now_ns, int64_t period_ns);

// The pause after a frame; 0, or the error number of the failed sleep. The
// first forgiven delay of the run is reported on standard error.
int pause_after_frame(FramePacer &pacer, StreamerIo &io, int64_t period_ns);
