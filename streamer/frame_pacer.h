// The pause after every frame, on absolute deadlines of the monotonic clock.
// A relative sleep would add each frame's own processing and wake-up latency
// to the period and run the stream slower than asked; a schedule of absolute
// deadlines keeps the average rate exact.
//
// A stall (a late wake-up, a slow disk) puts the sender behind its schedule.
// That time is repaid, but never above CATCH_UP_RATE times the asked rate: a
// receiver's buffer is sized for the asked rate, and a burst overflows it.
// While behind, each frame leaves no earlier than 1/CATCH_UP_RATE of its
// period after the one before on a catch-up line that never lags the sender,
// so any window of N periods holds at most 1.1 N frames and one more, and no
// period more than two. Only a
// delay beyond MAX_PACING_DEBT_NS is forgiven: the schedule moves on by the
// excess. A deliberate wait (for a refused destination) is no stall: the
// schedule starts anew after it, with nothing to make up.
#pragma once

#include "streamer_io.h"

#include <cstdint>

// Up to this much delay is made up for, at a tenth above the rate: 1 s takes
// 10 s to repay.
inline constexpr int64_t MAX_PACING_DEBT_NS = 1000000000;
// The ceiling of the catch-up, as a fraction: 11/10 of the asked rate.
inline constexpr int64_t CATCH_UP_RATE_NUMERATOR = 11;
inline constexpr int64_t CATCH_UP_RATE_DENOMINATOR = 10;

struct FramePacer {
    int64_t due_ns = 0;       // when the frame in assembly is due on the schedule
    int64_t catch_up_ns = 0;  // the earliest it may leave at the catch-up ceiling
    int64_t last_done_ns = 0; // when the frame before it was complete
    int started = 0;          // 0 until the first frame of a schedule is complete
    int64_t forgiven_ns = 0;  // delay given up by the latest call, 0 if none
    int reported = 0;         // whether a forgiven delay has been reported
};

// The shortest gap between frames of `period_ns` while catching up: the
// period at the ceiling rate, rounded up so never faster.
int64_t catch_up_gap(int64_t period_ns);

// Moves the schedule on by one frame completed at `now_ns` and returns the
// deadline its pause lasts until.
int64_t next_frame_deadline(FramePacer &pacer, int64_t now_ns, int64_t period_ns);

// After a deliberate wait: the next frame starts a new schedule, so the wait
// is neither made up nor reported as a forgiven delay.
void restart_schedule(FramePacer &pacer);

// The pause after a frame; 0, or the error number of the failed sleep. The
// first forgiven delay of the run is reported on standard error.
int pause_after_frame(FramePacer &pacer, StreamerIo &io, int64_t period_ns);
