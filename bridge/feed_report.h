// What the modes that analyse the stream (-f, -s, -r, one path or two) report
// every 2 s and at their end: the input (present, time since the last packet,
// bytes, packet size), the two paths' counters, and the stream's health; as
// one --stats=json object on a line, and as the --metrics-file text.
#pragma once

#include "stats_display.h"
#include "ts_health_counters.h"

#include <cstdint>
#include <cstdio>
#include <span>

// A section that an input adds to every showing of the analysing modes (the
// SRT input's counters): what it has to show is read once per showing.
class ReportSection {
  public:
    // Before each showing; `final` at the end.
    virtual void update(bool final) = 0;
    // Its members of the JSON object, each followed by a comma.
    virtual void json_members(FILE *out) const = 0;
    // Its metric families, each sample labelled with `device`.
    virtual void metrics(FILE *out, const char *device) const = 0;
    // Its lines of the text display.
    virtual void text(FILE *out) const = 0;

  protected:
    ~ReportSection() = default;
};

struct FeedReport {
    double monotonic = 0.0; // CLOCK_MONOTONIC, seconds
    bool final = false;
    bool input_present = false;
    int64_t since_last_ns = -1;       // since the last packet came; -1 before any
    uint64_t bytes = 0;               // taken by the device (or, without one, by the analysis)
    int packet_size = 0;              // 0 until the stream has told it
    std::span<const PathStats> paths; // empty with one path
    const MergedCounters *merged = nullptr; // with two paths
    const TsHealthCounters *health = nullptr;
    const ReportSection *section = nullptr; // an input's own counters
};

// {"monotonic":..,"final":..,"input_present":..,"seconds_since_last_packet":..
// (null before any),"bytes":..,"packet_size":..,["paths":[..],"merged":{..},]
// [the section's members,]"ts_health":{..}} and a line end.
void format_feed_json(FILE *out, const FeedReport &report);

// <prefix>_running (0 in the text left at the end), _input_present,
// _seconds_since_last_packet (-1 before any), _input_bytes_total, the paths'
// families, the section's and the health's, each sample labelled with `device`.
void format_feed_metrics(FILE *out, const char *prefix, const char *device,
                         const FeedReport &report);
