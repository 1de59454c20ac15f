// The rate-limited log of the stream's health indicators.
#include "health_log.h"

#include <cinttypes>
#include <cstdio>

void format_health_event(char *text, int size, const TsHealthEvent &event, unsigned held) {
    const char *name = ts_indicator_info(event.indicator).name;
    int used;
    if (!event.begins)
        used = snprintf(text, static_cast<size_t>(size), "stream health: %s ended, count %" PRIu64,
                        name, event.count);
    else if (event.pid >= 0)
        used = snprintf(text, static_cast<size_t>(size),
                        "stream health: %s began (PID %d), count %" PRIu64, name, event.pid,
                        event.count);
    else
        used = snprintf(text, static_cast<size_t>(size), "stream health: %s began, count %" PRIu64,
                        name, event.count);
    // snprintf returns the length the whole text needed, so a result of `size` or more means the
    // line was cut and has no room left for the suffix.
    if (held > 0 && used > 0 && used < size)
        snprintf(text + used, static_cast<size_t>(size - used), "; %u changes held back", held);
}

void HealthEventLog::take(const TsHealthEvent &event, int64_t now_ns, HealthLogWriter &writer) {
    Held &state = indicators_[static_cast<int>(event.indicator)];
    // The window runs from the last written line, not from the last change; an indicator without a
    // line yet is never held.
    if (state.written && now_ns - state.written_ns < HOLD_NS) {
        ++state.held;
        state.latest = event;
        return;
    }
    // With a line at 0 s, changes at 3 s and 6 s and this one at 12 s, the text ends in "2 changes
    // held back".
    write(state, event, state.held, now_ns, writer);
}

void HealthEventLog::flush(int64_t now_ns, HealthLogWriter &writer, bool all) {
    // The latest change gets the line itself, so it is not counted as held back: 3 held give "2
    // changes held back", 1 gives no suffix.
    for (Held &state : indicators_)
        if (state.held > 0 && (all || now_ns - state.written_ns >= HOLD_NS))
            write(state, state.latest, state.held - 1, now_ns, writer);
}

// `event` is what the indicator is now; `held` the changes before it that
// had no line.
void HealthEventLog::write(Held &state, const TsHealthEvent &event, unsigned held, int64_t now_ns,
                           HealthLogWriter &writer) {
    char text[160];
    format_health_event(text, sizeof text, event, held);
    writer.line(event.begins, text);
    state.written = true;
    state.written_ns = now_ns;
    state.held = 0;
}
