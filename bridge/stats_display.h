// The statistics the bridge shows. The driver statistics display of the
// offload modes: one table per device names each counter and labels it; the
// same table gives the text display (lines for the counters that changed, or
// all of them, and the bitrate of each channel refreshed in place), the
// --stats=json line and the --metrics-file text. The two-path receive's
// report at the stop: its per-path and merged counters, from tables of the
// same form.
#pragma once

#include "bridge_settings.h"
#include "metrics_file.h"
#include "path_merger.h"
#include "tsdma.h"

#include <cstdio>
#include <ctime>
#include <span>
#include <sys/time.h>

// What a value is to a monitoring system: a counter only grows (until the
// driver's 32-bit word wraps or its statistics are cleared), a gauge is a
// level.
enum class MetricKind { counter, gauge };

// One value read from a `Record`: its JSON name, its display label (nullptr:
// not displayed), its metric name (after the program's prefix), kind and help
// text, and how to read it from the record; for the display, the words that
// stand for it (nullptr: the number) and whether it shows while 0.
template <typename Record, typename Value = uint32_t> struct StatsValue {
    const char *name;
    const char *label;
    const char *metric;
    MetricKind kind;
    const char *help;
    Value (*read)(const Record &);
    const char *(*words)(Value) = nullptr;
    bool shown_at_zero = true;
};

// One counter of a channel.
using StatsCounter = StatsValue<TsdmaChannelCounters>;

// One displayed channel: the counters of channel `index`; the first is the
// byte counter that gives its bitrate.
struct StatsChannel {
    const char *label;
    int index;
    const StatsCounter *counters;
    int counter_count;
};

// The channels that a device reports, and the prefix of its metric names.
struct StatsLayout {
    const StatsChannel *channels;
    int channel_count;
    const char *metric_prefix;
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

// The Prometheus text exposition (format 0.0.4) of the same values as the
// JSON line: every counter of `global` and `current`, labelled with `device`
// and, for the channels' counters, the channel; the channels' data rates in
// bytes per second against `previous` over `elapsed` seconds; and <prefix>_running,
// 1 while polling and 0 in the text written at the stop.
void format_stats_metrics(FILE *out, const StatsLayout &layout, const char *device,
                          const TsdmaGlobalStats &global, const TsdmaChannelStats &current,
                          const TsdmaChannelStats &previous, double elapsed, bool running);

enum class StatsShow {
    snapshot, // only remember the record
    changes,  // a poll: what changed since the last record
    final,    // the last showing: everything
};

// What the offload shows on standard output, in one format, and writes to
// the metrics file when there is one: the previous record and its time.
// What the two-path receive counted on one path, for its report.
struct PathStats {
    uint16_t port;
    PathCounters counters;
    uint64_t other_senders; // datagrams from a sender other than the path's own
};

// The two-path receive's report at its stop: one line per path and one for
// the merge on `err`, and with --stats=json the same as one JSON object on a
// line of its own on `out`.
void report_paths(FILE *out, FILE *err, StatsFormat format, std::span<const PathStats> paths,
                  const MergedCounters &merged);

// The same counters as members of a JSON object ("paths" and "merged"), and
// as metric families labelled with `device` and, per path, "path".
void format_paths_json(FILE *out, std::span<const PathStats> paths, const MergedCounters &merged);
void format_paths_metrics(FILE *out, const char *prefix, const char *device,
                          std::span<const PathStats> paths, const MergedCounters &merged);

class StatsView {
  public:
    StatsView(const StatsLayout &layout, StatsFormat format, FILE *out = stdout,
              MetricsFile *metrics = nullptr)
        : layout_(layout), format_(format), out_(out), metrics_(metrics) {}
    // False once the reader of the output has gone (EPIPE); any other write
    // failure is forgotten, as the display has always done. The final text
    // display shows the record of the last poll; the JSON object and the
    // metrics show `stats`.
    bool show(const TsdmaGlobalStats &global, const TsdmaChannelStats &stats, StatsShow how);
    // A stop without a final showing (a failed request): the metrics file,
    // if any was written, keeps the last poll's counts, marked stopped.
    void metrics_stopped();

  private:
    void write_metrics(const TsdmaGlobalStats &global, const TsdmaChannelStats &stats,
                       double elapsed, bool running);

    const StatsLayout &layout_;
    StatsFormat format_;
    FILE *out_;
    MetricsFile *metrics_;
    bool metrics_written_ = false;
    TsdmaGlobalStats previous_global_{};
    TsdmaChannelStats previous_{};
    timespec previous_time_{}; // the wall clock for text, CLOCK_MONOTONIC for JSON
};
