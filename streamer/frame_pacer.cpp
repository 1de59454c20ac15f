#include "frame_pacer.h"

int64_t next_frame_deadline(FramePacer &pacer, int64_t now_ns, int64_t period_ns) {
    const int64_t on_schedule = pacer.deadline_ns + period_ns;
    if (pacer.started == 0 || now_ns - on_schedule > MAX_LAG_PERIODS * period_ns) {
        pacer.deadline_ns = now_ns + period_ns;
        pacer.started = 1;
    } else {
        pacer.deadline_ns = on_schedule;
    }
    return pacer.deadline_ns;
}

int pause_after_frame(FramePacer &pacer, StreamerIo &io, int64_t period_ns) {
    return io.sleep_until(next_frame_deadline(pacer, io.monotonic_ns(), period_ns));
}
