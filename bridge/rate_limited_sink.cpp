// The per-kind counts of the rate-limited sink and the lines that say them.
#include "rate_limited_sink.h"

#include <cstdio>
#include <cstring>

RateLimitedSink::Kind *RateLimitedSink::kind_of(const char *format, int64_t now) {
    Kind *free = nullptr;
    for (Kind &kind : kinds_) {
        if (kind.format == format)
            return &kind;
        // A kind that is quiet and holds nothing gives its place up.
        if (free == nullptr &&
            (kind.format == nullptr || (kind.held == 0 && now - kind.window_start >= WINDOW_NS)))
            free = &kind;
    }
    if (free != nullptr) {
        *free = Kind{};
        free->format = format;
        free->window_start = now - WINDOW_NS;
    }
    return free;
}

void RateLimitedSink::write(const char *format, va_list arguments) {
    char text[TEXT_MAX];
    const int formatted = vsnprintf(text, sizeof text, format, arguments);
    if (formatted < 0)
        return;
    const int64_t now = clock_();
    if (now >= next_due_ns_)
        flush_due();
    // With every place taken by a kind counted this second, the message
    // passes: more kinds than that are no flood of one message.
    Kind *kind = kind_of(format, now);
    if (kind != nullptr) {
        if (now - kind->window_start >= WINDOW_NS) {
            kind->window_start = now;
            kind->shown = 0;
        }
        if (kind->shown >= BURST) {
            ++kind->held;
            const size_t length = static_cast<size_t>(formatted) < sizeof text
                                      ? static_cast<size_t>(formatted)
                                      : sizeof text - 1;
            memcpy(kind->last, text, length + 1);
            if (kind->window_start + WINDOW_NS < next_due_ns_)
                next_due_ns_ = kind->window_start + WINDOW_NS;
            return;
        }
        ++kind->shown;
    }
    out_.say("%s", text);
}

// The count opens the next second, in which a flood that goes on is counted
// from the start: at most one line a second while it lasts.
void RateLimitedSink::say_held(Kind &kind, int64_t now) {
    size_t length = strlen(kind.last);
    if (length > 0 && kind.last[length - 1] == '\n')
        --length;
    out_.say("%.*s: %lu more like it in the last %.1f s\n", static_cast<int>(length), kind.last,
             kind.held, static_cast<double>(now - kind.window_start) / 1e9);
    kind.window_start = now;
    kind.shown = BURST;
    kind.held = 0;
}

void RateLimitedSink::flush_due() {
    const int64_t now = clock_();
    for (Kind &kind : kinds_)
        if (kind.held > 0 && now - kind.window_start >= WINDOW_NS)
            say_held(kind, now);
    update_due();
}

void RateLimitedSink::flush() {
    const int64_t now = clock_();
    for (Kind &kind : kinds_)
        if (kind.held > 0)
            say_held(kind, now);
    update_due();
}

void RateLimitedSink::update_due() {
    next_due_ns_ = INT64_MAX;
    for (const Kind &kind : kinds_)
        if (kind.held > 0 && kind.window_start + WINDOW_NS < next_due_ns_)
            next_due_ns_ = kind.window_start + WINDOW_NS;
}
