// The system log's account of the stream's health: each indicator's first
// occurrence and its end, as TsHealth tells them, limited so that a stream
// that flaps cannot flood the log: at most one line per indicator in any
// HOLD_NS, the changes in between held back, counted and told with the next
// line (which says the state the indicator is in by then).
#pragma once

#include "ts_health_counters.h"

#include <array>
#include <cstdint>

// Where the lines go: syslog in the programs, a record in the tests.
class HealthLogWriter {
  public:
    // `begins` tells a first occurrence from an end.
    virtual void line(bool begins, const char *text) = 0;

  protected:
    ~HealthLogWriter() = default;
};

class HealthEventLog {
  public:
    static constexpr int64_t HOLD_NS = 10000000000;

    // An event of the analysis, taken at `now_ns` (monotonic).
    void take(const TsHealthEvent &event, int64_t now_ns, HealthLogWriter &writer);
    // What has been held back long enough is written (call it now and then,
    // and at the end with `all`).
    void flush(int64_t now_ns, HealthLogWriter &writer, bool all = false);

  private:
    struct Held {
        bool written = false; // a line has been written
        int64_t written_ns = 0;
        unsigned held = 0; // changes since that line
        TsHealthEvent latest{};
    };
    void write(Held &state, const TsHealthEvent &event, unsigned held, int64_t now_ns,
               HealthLogWriter &writer);

    std::array<Held, TS_INDICATOR_COUNT> indicators_{};
};

// The text of one line: "stream health: NAME began (PID n), count N" or
// "stream health: NAME ended, count N", then "; H changes held back" when any were.
void format_health_event(char *text, int size, const TsHealthEvent &event, unsigned held);
