// Formatting of the stream-health counters for the display, the JSON line and
// the metrics file, from the indicator table.
#include "ts_health_format.h"

#include "exposition_text.h"

#include <cinttypes>

namespace {

// The start of a sample's line up to the space before its value.
void sample(FILE *out, const char *prefix, const char *metric, const char *device,
            const TsIndicatorInfo *indicator) {
    fprintf(out, "%s_%s", prefix, metric);
    // The separator also remembers whether a brace was opened: it stays an opening brace until a
    // label is written and is a comma from then on. Without a device or an indicator the line is
    // just the name and a space, with no empty braces.
    const char *separator = "{";
    if (device != nullptr) {
        fputs("{device=\"", out);
        write_label_value(out, device);
        fputc('"', out);
        separator = ",";
    }
    if (indicator != nullptr) {
        fprintf(out, "%sindicator=\"%s\",priority=\"%d\"", separator, indicator->name,
                indicator->priority);
        separator = ",";
    }
    fputs(separator[0] == ',' ? "} " : " ", out);
}

} // namespace

void format_ts_health_text(FILE *out, const TsHealthCounters &counters) {
    bool healthy = true;
    for (const TsIndicatorInfo &indicator : TS_INDICATORS) {
        // Each table row holds a pointer to the member that counts it, so a row added to
        // TS_INDICATORS appears in all three formats without a change here.
        const uint64_t count = counters.*indicator.count;
        if (count == 0)
            continue;
        fprintf(out, "stream health: %s = %" PRIu64 "\n", indicator.name, count);
        healthy = false;
    }
    if (healthy)
        fputs("stream health: OK\n", out);
}

void format_ts_health_json(FILE *out, const TsHealthCounters &counters) {
    fputc('{', out);
    // Zero counts are written too, and the comma after each is right even for the last row,
    // because ts_rate_bps follows.
    for (const TsIndicatorInfo &indicator : TS_INDICATORS)
        fprintf(out, "\"%s\":%" PRIu64 ",", indicator.name, counters.*indicator.count);
    fprintf(out, "\"ts_rate_bps\":%" PRIu64 ",\"pids\":{", counters.ts_rate_bps);
    // Empty until the first PID is written, which need not be PID 0: PIDs without packets are
    // skipped, so the loop index cannot tell where a comma belongs.
    const char *separator = "";
    for (int pid = 0; pid < TS_PID_COUNT; ++pid) {
        const TsHealthPid &counted = counters.pids[pid];
        if (counted.packets == 0)
            continue;
        fprintf(out,
                "%s\"%d\":{\"packets\":%" PRIu64 ",\"rate_bps\":%" PRIu32 ",\"cc_error\":%" PRIu32
                "}",
                separator, pid, counted.packets, counted.rate_bps, counted.cc_error);
        separator = ",";
    }
    fputs("}}", out);
}

void format_ts_health_metrics(FILE *out, const char *prefix, const char *device,
                              const TsHealthCounters &counters) {
    fprintf(out,
            "# HELP %s_ts_health_errors_total Transport stream health indicators (ETSI TR 101 "
            "290), each counted where it occurs.\n# TYPE %s_ts_health_errors_total counter\n",
            prefix, prefix);
    // A counter at zero still gets its sample, so that its series exists before the first error.
    // sample() leaves the line open for the value and its newline.
    for (const TsIndicatorInfo &indicator : TS_INDICATORS) {
        sample(out, prefix, "ts_health_errors_total", device, &indicator);
        fprintf(out, "%" PRIu64 "\n", counters.*indicator.count);
    }
    fprintf(out,
            "# HELP %s_ts_rate_bits_per_second The transport stream's rate over the last second "
            "of stream time.\n# TYPE %s_ts_rate_bits_per_second gauge\n",
            prefix, prefix);
    // The rate belongs to the whole stream, so no indicator labels it.
    sample(out, prefix, "ts_rate_bits_per_second", device, nullptr);
    fprintf(out, "%" PRIu64 "\n", counters.ts_rate_bps);
}
