// The driver statistics display of the offload modes. One table per device
// names each counter and labels it; the same table gives the text display
// (lines for the counters that changed, or all of them, and the bitrate of
// each channel refreshed in place) and the --stats=json line.
#pragma once

#include "bridge_settings.h"
#include "tsdma.h"

#include <cstdio>
#include <ctime>
#include <sys/time.h>

// One counter of a channel: its JSON name, its display label (nullptr: not
// displayed) and where it lies in the record.
struct StatsCounter {
    const char *name;
    const char *label;
    uint32_t (*read)(const TsdmaChannelCounters &);
};

// One displayed channel: the counters of channel `index`; the first is the
// byte counter that gives its bitrate.
struct StatsChannel {
    const char *label;
    int index;
    const StatsCounter *counters;
    int counter_count;
};

// The channels that a device reports.
struct StatsLayout {
    const StatsChannel *channels;
    int channel_count;
};

extern const StatsLayout INPUT_STATS;   // the input device: media, FEC1, FEC2
extern const StatsLayout MONITOR_STATS; // the monitor device: one channel

// Seconds between two times of day, borrowing a second for negative microseconds.
double elapsed_seconds(const timeval &from, const timeval &to);

// Prints the display of `current` against `previous` to `out`: every line
// when `everything`, else only the changed ones; then the bitrates over
// `elapsed` seconds followed by as many backspaces.
void format_stats_text(FILE *out, const StatsLayout &layout, const TsdmaChannelStats &current,
                       const TsdmaChannelStats &previous, double elapsed, bool everything);

// One line of JSON, for service managers and log collectors: every counter
// of `global` and `current` by name, the bitrates (Mbit/s) against `previous`
// over `elapsed` seconds, and the CLOCK_MONOTONIC time `monotonic` in
// seconds; `final` marks the last object.
void format_stats_json(FILE *out, const StatsLayout &layout, const TsdmaGlobalStats &global,
                       const TsdmaChannelStats &current, const TsdmaChannelStats &previous,
                       double monotonic, double elapsed, bool final);

enum class StatsShow {
    snapshot, // only remember the record
    changes,  // a poll: what changed since the last record
    final,    // the last showing: everything
};

// What the offload shows on standard output: the previous record and its
// time, in one format.
class StatsView {
  public:
    StatsView(const StatsLayout &layout, StatsFormat format, FILE *out = stdout)
        : layout_(layout), format_(format), out_(out) {}
    // False once the reader of the output has gone (EPIPE); any other write
    // failure is forgotten, as the display has always done.
    bool show(const TsdmaGlobalStats &global, const TsdmaChannelStats &stats, StatsShow how);

  private:
    const StatsLayout &layout_;
    StatsFormat format_;
    FILE *out_;
    TsdmaChannelStats previous_{};
    timespec previous_time_{}; // the wall clock for text, CLOCK_MONOTONIC for JSON
};
