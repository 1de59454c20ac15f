// The stream-health counters as the programs show them: lines of the text
// display, the value of "ts_health" in the --stats=json object, and a metric
// family of the --metrics-file text.
#pragma once

#include "ts_health_counters.h"

#include <cstdio>

// One line "stream health: NAME = COUNT" per indicator that is not zero, in
// the order of TS_INDICATORS, or "stream health: OK" when all are.
void format_ts_health_text(FILE *out, const TsHealthCounters &counters);

// The JSON object: every indicator by its name, "ts_rate_bps", and "pids",
// an object keyed by the decimal PID of every PID that has had packets, each
// with "packets", "rate_bps" and "cc_error".
void format_ts_health_json(FILE *out, const TsHealthCounters &counters);

// The Prometheus text exposition (format 0.0.4): <prefix>_ts_health_errors_total,
// one counter per indicator labelled with `device` (left out when nullptr),
// `indicator` and `priority`; and <prefix>_ts_rate_bits_per_second.
void format_ts_health_metrics(FILE *out, const char *prefix, const char *device,
                              const TsHealthCounters &counters);
