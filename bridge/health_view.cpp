// The analysing modes' showings of the stream's health.
#include "health_view.h"

#include "bridge.h"
#include "stats_display.h"
#include "ts_health_format.h"

#include <cerrno>
#include <syslog.h>

namespace {

// Warnings when an indicator begins, notices when it has ended.
class SyslogWriter final : public HealthLogWriter {
  public:
    void line(bool begins, const char *text) override {
        // The text goes through "%s" so that a percent sign in it could not act as a format.
        syslog(begins ? LOG_WARNING : LOG_NOTICE, "%s", text);
    }
};

// The metrics' device label: without a device, what is analysed.
const char *metrics_label(const BridgeSettings &settings) {
    if (!settings.analyze_only)
        return settings.device_path;
    return settings.source_path != nullptr ? settings.source_path : "network";
}

} // namespace

TsHealthLimits health_limits(const BridgeSettings &settings) {
    TsHealthLimits limits;
    // Widened before the multiplication: 5000 ms are 5000000000 ns, more than 32 bits hold. Limits
    // not set here keep their defaults.
    limits.pid_ns = int64_t{settings.pid_timeout_ms} * 1000000;
    limits.pcr_interval_ns = int64_t{settings.pcr_interval_ms} * 1000000;
    return limits;
}

HealthView::HealthView(const BridgeSettings &settings, int64_t now_ns)
    : format_(settings.stats), tap_(health_limits(settings)), due_ns_(now_ns + PERIOD_NS) {
    if (settings.metrics_path != nullptr)
        metrics_.emplace(settings.metrics_path, metrics_label(settings));
}

void HealthView::watch_paths(const PathMerger &merger, const BridgeSettings &settings) {
    // Only the address is kept, so the merger must outlive the showings; the ports are copied.
    merger_ = &merger;
    for (int path = 0; path < MAX_PATHS; ++path)
        ports_[path] = settings.paths[path].port;
}

int HealthView::run(int64_t now_ns, const ReceiveLoop &loop) {
    uint64_t other_senders[MAX_PATHS];
    for (int path = 0; path < MAX_PATHS; ++path)
        other_senders[path] = loop.other_senders(path);
    return show(now_ns, false, other_senders);
}

int HealthView::finish(int64_t now_ns, const uint64_t *other_senders) {
    // Comes before the showing, so that a stream shorter than the size probe is still counted in
    // it.
    tap_.finish();
    const int result = show(now_ns, true, other_senders);
    if (format_ == StatsFormat::text) {
        format_ts_health_text(stdout, tap_.counters());
        fflush(stdout);
    }
    return result;
}

int HealthView::show(int64_t now_ns, bool final, const uint64_t *other_senders) {
    // Counted from this showing, not from the last due time: one that comes late, at 2.3 s, puts
    // the next at 4.3 s instead of two in quick succession.
    due_ns_ = now_ns + PERIOD_NS;
    // What is overdue counts while the input is silent; the end is the last
    // packet, so the final showing adds no time.
    if (!final)
        tap_.tick(now_ns);
    // After the tick, so that events raised by the silence are logged in this same showing.
    log_events(now_ns, final);
    FeedReport report;
    report.monotonic = static_cast<double>(now_ns) / 1e9;
    report.final = final;
    const int64_t last = tap_.last_input_ns();
    // -1 stands for no input yet; a clock reading taken before the last input gives 0, not a
    // negative time.
    report.since_last_ns = last < 0 ? -1 : std::max<int64_t>(0, now_ns - last);
    report.input_present = last >= 0 && report.since_last_ns < PRESENT_NS;
    report.bytes = tap_.bytes();
    report.packet_size = tap_.packet_size();
    report.health = &tap_.counters();
    if (section_ != nullptr) {
        section_->update(final);
        report.section = section_;
    }
    // The report only points to these two, so they have to live until the last formatter below has
    // run.
    PathStats paths[MAX_PATHS];
    MergedCounters merged;
    if (merger_ != nullptr) {
        for (int path = 0; path < MAX_PATHS; ++path)
            paths[path] = {ports_[path], merger_->path(path),
                           other_senders != nullptr ? other_senders[path] : 0};
        merged = merger_->merged();
        report.paths = paths;
        report.merged = &merged;
    }
    // Ahead of the check for a gone reader, so the metrics file is still renewed after standard
    // output has closed. publish() runs even without a stream, since it reports that failure.
    if (metrics_) {
        if (FILE *text = metrics_->begin())
            format_feed_metrics(text, "tsfeed", metrics_->device(), report);
        metrics_->publish();
    }
    if (reader_gone_)
        return EPIPE;
    if (format_ != StatsFormat::json) {
        if (section_ != nullptr) {
            section_->text(stdout);
            fflush(stdout);
        }
        return 0;
    }
    format_feed_json(stdout, report);
    // The flush is the last call that sets errno.
    fflush(stdout);
    // Only a broken pipe ends the showings. After another error, such as a full disk, the cleared
    // stream is tried again next time.
    const bool reader_gone = ferror(stdout) != 0 && errno == EPIPE;
    clearerr(stdout);
    if (!reader_gone)
        return 0;
    reader_gone_ = true;
    fputs(STATISTICS_OUTPUT_CLOSED, stderr);
    return EPIPE;
}

void HealthView::log_events(int64_t now_ns, bool final) {
    SyslogWriter writer;
    TsHealthEvent event;
    // The queue is emptied first, so that the flush sees each indicator's newest state; the final
    // showing also writes what is still inside its hold time.
    while (tap_.health().next_event(event))
        log_.take(event, now_ns, writer);
    log_.flush(now_ns, writer, final);
}
