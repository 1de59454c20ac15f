// The stream-health analysis of a feeding mode with everything it shows:
// the tap that sees the written stream, every 2 s the --stats=json line and
// the --metrics-file, the first occurrence and end of each indicator in the
// system log (rate-limited), and at the end the final object after the last
// packet, or with the text display one line per indicator.
#pragma once

#include "bridge_settings.h"
#include "feed_report.h"
#include "health_log.h"
#include "health_tap.h"
#include "metrics_file.h"
#include "path_merger.h"
#include "receive_loop.h"

#include <cstdio>
#include <optional>

class HealthView final : public LoopTimer {
  public:
    static constexpr int64_t PERIOD_NS = 2000000000;
    // The input counts as present while a packet came within this.
    static constexpr int64_t PRESENT_NS = 1000000000;

    // For the mode `settings` ask for, starting at `now_ns` (monotonic).
    HealthView(const BridgeSettings &settings, int64_t now_ns);

    HealthTap &tap() { return tap_; }
    // The two paths' counters go into every showing.
    void watch_paths(const PathMerger &merger, const BridgeSettings &settings);
    // The input's own counters go into every showing too, before the health
    // (in the text display, their line every showing).
    void add_section(ReportSection &section) { section_ = &section; }

    int64_t due_ns() const override { return due_ns_; }
    // The showing every 2 s in the receive loop.
    int run(int64_t now_ns, const ReceiveLoop &loop) override;
    // A showing: 0, or EPIPE once the reader of standard output has gone
    // (said once, then EPIPE without a showing on standard output).
    // With two paths `other_senders` holds their counts of other senders.
    int show(int64_t now_ns, bool final, const uint64_t *other_senders = nullptr);
    // The end, after the last packet: the final showing.
    int finish(int64_t now_ns, const uint64_t *other_senders = nullptr);

  private:
    void log_events(int64_t now_ns, bool final);

    StatsFormat format_;
    HealthTap tap_;
    std::optional<MetricsFile> metrics_;
    const PathMerger *merger_ = nullptr;
    ReportSection *section_ = nullptr;
    bool reader_gone_ = false;
    uint16_t ports_[MAX_PATHS] = {};
    int64_t due_ns_;
    HealthEventLog log_;
};

// The limits that the command line set.
TsHealthLimits health_limits(const BridgeSettings &settings);
