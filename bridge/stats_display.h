// The driver statistics display: lines for the counters that changed (or all
// of them) and the bitrate of each channel, refreshed in place.
#pragma once

#include <cstdio>
#include <sys/time.h>

#include "tsdma.h"

// Seconds between two times of day, borrowing a second for negative microseconds.
double elapsed_seconds(const timeval &from, const timeval &to);

// Prints the display of `current` against `previous` to `out`: every line
// when `everything`, else only the changed ones; then the bitrates over
// `elapsed` seconds followed by as many backspaces.
void format_tsdma_stats(FILE *out, const TsdmaChannelStats &current,
                        const TsdmaChannelStats &previous, double elapsed, bool everything);
void format_monitor_stats(FILE *out, const TsdmaChannelStats &current,
                          const TsdmaChannelStats &previous, double elapsed, bool everything);

// mode < 0: only take the snapshot; 0: print what changed; > 0: print all.
void print_tsdma_stats(const TsdmaChannelStats *stats, int mode);
void print_monitor_stats(const TsdmaChannelStats *stats, int mode);

// --stats=json: for service managers and log collectors, one JSON object per
// poll on one line instead of the display.
extern bool stats_json;

// One line of JSON: every counter of `global` and `current` by name, the
// bitrates (Mbit/s) against `previous` over `elapsed` seconds, and the
// CLOCK_MONOTONIC time `monotonic` in seconds; `final` marks the last object.
void format_tsdma_stats_json(FILE *out, const TsdmaGlobalStats &global,
                             const TsdmaChannelStats &current, const TsdmaChannelStats &previous,
                             double monotonic, double elapsed, bool final);
void format_monitor_stats_json(FILE *out, const TsdmaGlobalStats &global,
                               const TsdmaChannelStats &current, const TsdmaChannelStats &previous,
                               double monotonic, double elapsed, bool final);

// Modes as in print_tsdma_stats: below 0 only the snapshot, 0 a poll, above 0
// the final object.
void print_tsdma_stats_json(const TsdmaGlobalStats *global, const TsdmaChannelStats *stats,
                            int mode);
void print_monitor_stats_json(const TsdmaGlobalStats *global, const TsdmaChannelStats *stats,
                              int mode);
