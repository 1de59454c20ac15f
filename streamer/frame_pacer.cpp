// The frame pacer's absolute deadlines, with the repayment of stalls.
#include "frame_pacer.h"

#include <algorithm>
#include <cstdio>

int64_t catch_up_gap(int64_t period_ns) {
    return (period_ns * CATCH_UP_RATE_DENOMINATOR + CATCH_UP_RATE_NUMERATOR - 1) /
           CATCH_UP_RATE_NUMERATOR;
}

int64_t next_frame_deadline(FramePacer &pacer, int64_t now_ns, int64_t period_ns) {
    pacer.forgiven_ns = 0;
    const int64_t gap = catch_up_gap(period_ns);
    if (pacer.started == 0) {
        pacer.started = 1;
        pacer.due_ns = now_ns;
        pacer.catch_up_ns = now_ns - gap;
        pacer.last_done_ns = now_ns - period_ns;
    }
    const int64_t behind = now_ns - pacer.due_ns;
    if (behind > MAX_PACING_DEBT_NS) {
        pacer.forgiven_ns = behind - MAX_PACING_DEBT_NS;
        pacer.due_ns += pacer.forgiven_ns;
    }
    pacer.due_ns += period_ns;
    // The line moves on by a gap a frame, and never lags the frame just
    // completed: time lost in a stall is not a licence to burst.
    pacer.catch_up_ns = std::max(pacer.catch_up_ns + gap, now_ns);
    // Nor may a frame late by most of a period be followed by two at once:
    // the next waits until the one before this is a period old.
    const int64_t earliest = std::max(pacer.catch_up_ns, pacer.last_done_ns + period_ns);
    pacer.last_done_ns = now_ns;
    return std::max(pacer.due_ns, earliest);
}

void restart_schedule(FramePacer &pacer) {
    pacer.started = 0;
}

int pause_after_frame(FramePacer &pacer, StreamerIo &io, int64_t period_ns) {
    const int64_t deadline = next_frame_deadline(pacer, io.monotonic_ns(), period_ns);
    if (pacer.forgiven_ns > 0 && pacer.reported == 0) {
        pacer.reported = 1;
        fprintf(stderr, "Sending fell %.3f s behind; only %.3f s of it is made up\n",
                static_cast<double>(pacer.forgiven_ns + MAX_PACING_DEBT_NS) / 1e9,
                static_cast<double>(MAX_PACING_DEBT_NS) / 1e9);
    }
    return io.sleep_until(deadline);
}
