// The pause after every frame, on absolute deadlines of the monotonic clock.
// A relative sleep would add each frame's own processing and wake-up latency
// to the period and run the stream slower than asked; a schedule of absolute
// deadlines keeps the average rate exact.
#pragma once

#include "streamer_io.h"

#include <cstdint>

// Beyond this many periods behind (a 3-second wait for a refused destination,
// a stall), the schedule restarts from now instead of sending the missed
// frames back to back.
inline constexpr int64_t MAX_LAG_PERIODS = 4;

struct FramePacer {
    int64_t deadline_ns = 0; // end of the pause after the latest frame
    int started = 0;         // 0 until the first frame is complete
};

// Moves the schedule on by one frame completed at `now_ns` and returns the
// deadline its pause lasts until.
int64_t next_frame_deadline(FramePacer &pacer, int64_t now_ns, int64_t period_ns);

// The pause after a frame; 0, or the error number of the failed sleep.
int pause_after_frame(FramePacer &pacer, StreamerIo &io, int64_t period_ns);
