// The analysing modes' report as a JSON line and as metrics.
#include "feed_report.h"

#include "exposition_text.h"
#include "ts_health_format.h"

#include <cinttypes>

namespace {

// Both formatters test for a negative time before calling this, so the -1 marker is never
// converted. 1500000000 ns gives 1.5, which "%.3f" writes as 1.500.
double seconds(int64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

// Writes the family's HELP and TYPE lines and its sample up to the space before the value; the
// caller must print the value and the line end next. `type` sets the metric type, so the byte
// counter goes through here as well. Only `device` is escaped; `help` goes out as given.
void gauge(FILE *out, const char *prefix, const char *metric, const char *type, const char *help,
           const char *device) {
    fprintf(out, "# HELP %s_%s %s\n# TYPE %s_%s %s\n%s_%s{device=\"", prefix, metric, help, prefix,
            metric, type, prefix, metric);
    write_label_value(out, device);
    fputs("\"} ", out);
}

} // namespace

// `health` must be set, since it is dereferenced in every report, while `merged` and `section` may
// be null. Each member before ts_health ends with its own comma, so the optional ones can drop out
// and the object stays valid.
void format_feed_json(FILE *out, const FeedReport &report) {
    fprintf(out, "{\"monotonic\":%.6f,\"final\":%s,\"input_present\":%s,", report.monotonic,
            report.final ? "true" : "false", report.input_present ? "true" : "false");
    if (report.since_last_ns < 0)
        fputs("\"seconds_since_last_packet\":null,", out);
    else
        fprintf(out, "\"seconds_since_last_packet\":%.3f,", seconds(report.since_last_ns));
    fprintf(out, "\"bytes\":%" PRIu64 ",\"packet_size\":%d,", report.bytes, report.packet_size);
    if (report.merged != nullptr) {
        format_paths_json(out, report.paths, *report.merged);
        fputc(',', out);
    }
    if (report.section != nullptr)
        report.section->json_members(out);
    fputs("\"ts_health\":", out);
    format_ts_health_json(out, *report.health);
    fputs("}\n", out);
}

void format_feed_metrics(FILE *out, const char *prefix, const char *device,
                         const FeedReport &report) {
    gauge(out, prefix, "running", "gauge",
          "1 while the input is read; 0 in the file left at its end.", device);
    fprintf(out, "%d\n", report.final ? 0 : 1);
    gauge(out, prefix, "input_present", "gauge", "1 while packets come (one within a second).",
          device);
    fprintf(out, "%d\n", report.input_present ? 1 : 0);
    gauge(out, prefix, "seconds_since_last_packet", "gauge",
          "Seconds since the last packet came; -1 before any.", device);
    // The sample has to be a number, so -1 stands here where the JSON line has null.
    if (report.since_last_ns < 0)
        fputs("-1\n", out);
    else
        fprintf(out, "%.3f\n", seconds(report.since_last_ns));
    gauge(out, prefix, "input_bytes_total", "counter", "Bytes of the stream taken.", device);
    fprintf(out, "%" PRIu64 "\n", report.bytes);
    if (report.merged != nullptr)
        format_paths_metrics(out, prefix, device, report.paths, *report.merged);
    if (report.section != nullptr)
        report.section->metrics(out, device);
    format_ts_health_metrics(out, prefix, device, *report.health);
}
