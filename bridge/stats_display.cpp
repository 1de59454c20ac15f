// The driver statistics display, its JSON form and its metrics, and the
// two-path receive's report, all from the counter tables.
#include "stats_display.h"

#include "exposition_text.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// The metric names carry their unit and, for counters, _total; they follow
// the program's own prefix (StatsLayout::metric_prefix).
#define STATS_VALUE(Record, field, label, metric, kind, help)                                      \
    StatsValue<Record> {                                                                           \
#field, label, metric, MetricKind::kind, help,                                             \
            [](const Record &r) -> uint32_t { return r.field; }                                    \
    }
// Counters of one channel. The field's name serves twice, as the JSON key and as the member that
// the reader returns, so renaming a field in the record also renames its key in the output.
#define COUNTER(...) STATS_VALUE(TsdmaChannelCounters, __VA_ARGS__)
// The counters of every channel that receives, media and FEC alike.
#define RECEIVED_COUNTERS                                                                          \
    COUNTER(bytes, nullptr, "received_bytes_total", counter, "Bytes received on the channel."),    \
        COUNTER(dropped, "Packets dropped", "dropped_packets_total", counter, "Packets dropped."), \
        COUNTER(dropped_events, "Packets dropped events", "drop_events_total", counter,            \
                "Events of one or more packets dropped in a row."),                                \
        COUNTER(dropped_maxburst, "Packets dropped maxburst", "dropped_max_burst_packets", gauge,  \
                "The longest run of packets dropped in a row."),                                   \
        COUNTER(bad_rtp_header, "Bad RTP header", "bad_rtp_header_packets_total", counter,         \
                "Packets with a bad RTP header.")
// The byte counter has to stay first in this table and in the two below, because channel_rate()
// takes entry 0 for the bitrate. Its null label keeps it out of the text display, where the
// bitrate stands for it; JSON and metrics still print it.
constexpr StatsCounter MEDIA_COUNTERS[] = {
    RECEIVED_COUNTERS,
    COUNTER(reordered, "Packets reordered", "reordered_packets_total", counter,
            "Packets that arrived out of order."),
    COUNTER(duplicated, "Packets duplicated", "duplicated_packets_total", counter,
            "Packets that arrived twice."),
    COUNTER(recovered, "Packets recovered", "recovered_packets_total", counter,
            "Packets rebuilt from FEC."),
    COUNTER(lost, "Packets lost", "lost_packets_total", counter,
            "Packets that neither arrived nor were rebuilt from FEC."),
    COUNTER(overrun, "Packets overrun", "overrun_packets_total", counter,
            "Packets lost to a full queue."),
};
// Shares its first entries with the media table, down to the metric names, which lets
// format_stats_metrics() gather media and FEC values under one metric.
constexpr StatsCounter FEC_COUNTERS[] = {
    RECEIVED_COUNTERS,
    COUNTER(bad_fec_header, "Bad FEC header", "bad_fec_header_packets_total", counter,
            "FEC packets with a bad FEC header."),
    COUNTER(bad_fec_row, "Bad FEC Row (D)", "bad_fec_row_packets_total", counter,
            "FEC packets with a bad row count (D)."),
    COUNTER(bad_fec_col, "Bad FEC Col (L)", "bad_fec_column_packets_total", counter,
            "FEC packets with a bad column count (L)."),
    COUNTER(bad_fec_offset, "Bad FEC Offset (L)", "bad_fec_offset_packets_total", counter,
            "FEC packets with a bad offset (L)."),
};
// Here entry 0 is monitor_bytes, so the monitor's bitrate is that of the stream it sends.
constexpr StatsCounter MONITOR_COUNTERS[] = {
    COUNTER(monitor_bytes, nullptr, "sent_bytes_total", counter,
            "Bytes of the monitor stream sent."),
    COUNTER(dropped, "Packets dropped", "dropped_packets_total", counter, "Packets dropped."),
    COUNTER(dropped_overflow, "Packets dropped for overflow", "overflow_dropped_packets_total",
            counter, "Packets dropped for an overflow."),
    COUNTER(dropped_short, "Packets dropped (shorter than 188)", "short_dropped_packets_total",
            counter, "Packets dropped for being shorter than 188 bytes."),
};
#undef RECEIVED_COUNTERS
#undef COUNTER

// Takes the count from the array itself, so a counter added to a table needs no number changed
// elsewhere. The result points at the table, which must therefore have static storage.
template <size_t N>
constexpr StatsChannel channel(const char *label, int index, const StatsCounter (&counters)[N]) {
    return StatsChannel{label, index, counters, static_cast<int>(N)};
}

// The order here is the order of every display, while the index picks the slot in the driver's
// record; the two need not agree.
constexpr StatsChannel INPUT_CHANNELS[] = {
    channel("AV-Data", TSDMA_CHANNEL_MEDIA, MEDIA_COUNTERS),
    channel("FEC1", TSDMA_CHANNEL_FEC1, FEC_COUNTERS),
    channel("FEC2", TSDMA_CHANNEL_FEC2, FEC_COUNTERS),
};
// The monitor's counters are read from the media slot of the record, under a label of their own.
constexpr StatsChannel MONITOR_CHANNELS[] = {
    channel("AV-MON", TSDMA_CHANNEL_MEDIA, MONITOR_COUNTERS),
};

// Any non-zero word counts as locked, not just 1.
const char *lock_state(uint32_t locked) {
    return locked != 0 ? "LOCKED" : "UNLOCKED";
}

// The words of the record outside the channels, the lock state first.
using StatsWord = StatsValue<TsdmaChannelStats>;
// As COUNTER, but the reader gets the whole record instead of one channel of it.
#define WORD(...) STATS_VALUE(TsdmaChannelStats, __VA_ARGS__)
// The first entry is written out by hand because it carries a function that turns the value into
// words, which the macro has no place for. Just the text display uses it; JSON and metrics print
// the number.
constexpr StatsWord RECORD_WORDS[] = {
    {"locked", "State", "locked", MetricKind::gauge, "The lock word: non-zero while locked.",
     [](const TsdmaChannelStats &r) -> uint32_t { return r.locked; }, lock_state},
    WORD(crc_errors, "CRC Errors", "crc_errors_total", counter, "CRC errors."),
    WORD(ts_packet_size, "TS packet size", "ts_packet_size_bytes", gauge,
         "Size of the TS packets."),
    WORD(ts_packets_per_frame, "TS packet per Frame", "ts_packets_per_frame", gauge,
         "TS packets in each datagram."),
    WORD(max_xmit_queue_length, "Max xmit queue length", "max_transmit_queue_length", gauge,
         "The longest the transmit queue has been."),
    WORD(fec_columns, "FEC column", "fec_columns", gauge, "FEC columns (L)."),
    WORD(fec_rows, "FEC row", "fec_rows", gauge, "FEC rows (D)."),
};
#undef WORD
#undef STATS_VALUE

// What the merge counted of each path, and of the merged stream.
using PathValue = StatsValue<PathStats, uint64_t>;
// Reads from the merge's own counters of the path, in 64 bits, and is always a counter. Values
// kept elsewhere, or hidden at zero, need an entry written out in full.
#define PATH_VALUE(field, label, metric, help)                                                     \
    PathValue {                                                                                    \
#field, label, metric, MetricKind::counter, help,                                          \
            [](const PathStats &p) -> uint64_t { return p.counters.field; }                        \
    }
// One table for the text, the JSON and the metrics. The false at the end of the last two entries
// hides a zero in the text alone: the JSON and the metrics print it, so that their readers find
// the same members each time.
constexpr PathValue PATH_VALUES[] = {
    PATH_VALUE(received, "received", "path_received_datagrams_total",
               "RTP datagrams the path brought."),
    PATH_VALUE(missing, "missing", "path_missing_datagrams_total",
               "Sequence numbers missing from the path's own stream."),
    PATH_VALUE(late, "late", "path_late_datagrams_total",
               "Copies that came after their sequence number was given up or long gone."),
    PATH_VALUE(duplicates, "duplicates", "path_duplicate_datagrams_total",
               "Copies of a sequence number that had gone on or was waiting."),
    // Shown when there are any, as a stranger's datagrams are.
    {"stray", "stray", "path_stray_datagrams_total", MetricKind::counter,
     "Copies far from the stream that nothing confirmed: never delivered.",
     [](const PathStats &p) { return p.counters.stray; }, nullptr, false},
    {"other_senders", "from other senders", "path_other_sender_datagrams_total",
     MetricKind::counter, "Datagrams from a sender other than the path's own.",
     [](const PathStats &p) { return p.other_senders; }, nullptr, false},
};
#undef PATH_VALUE
using MergedValue = StatsValue<MergedCounters, uint64_t>;
// These belong to the stream as a whole, so they are printed once and not per path.
constexpr MergedValue MERGED_VALUES[] = {
    {"delivered", "delivered", "merged_delivered_datagrams_total", MetricKind::counter,
     "Sequence numbers the merge handed on.", [](const MergedCounters &m) { return m.delivered; }},
    {"lost", "lost", "merged_lost_datagrams_total", MetricKind::counter,
     "Sequence numbers that neither path brought within the window.",
     [](const MergedCounters &m) { return m.lost; }},
};

// The values of `record` as the report's text shows them: "label N", with
// commas between.
template <typename Record, size_t N>
void path_values_text(FILE *out, const StatsValue<Record, uint64_t> (&values)[N],
                      const Record &record) {
    // The separator becomes a comma only once something has been printed, so values left out at
    // zero leave no stray comma behind, wherever they stand in the table.
    const char *between = "";
    for (const auto &value : values) {
        const uint64_t n = value.read(record);
        if (n == 0 && !value.shown_at_zero)
            continue;
        fprintf(out, "%s%s %llu", between, value.label, static_cast<unsigned long long>(n));
        between = ", ";
    }
}

// The values of `record` as JSON members, with commas between; `after` is
// what goes before the first.
template <typename Record, size_t N>
void path_values_json(FILE *out, const StatsValue<Record, uint64_t> (&values)[N],
                      const Record &record, const char *after) {
    // No value is left out here, zero or not. Whatever `after` is, the second and later members
    // are set off by commas.
    for (const auto &value : values) {
        fprintf(out, "%s\"%s\":%llu", after, value.name,
                static_cast<unsigned long long>(value.read(record)));
        after = ",";
    }
}

// Megabits per second of a byte counter; the 32-bit difference survives a wrap.
// Two reads within the same microsecond show no rate rather than "nan".
double megabits(uint32_t now, uint32_t before, double elapsed) {
    // Also catches a negative time, which the text display can see when the time of day is set
    // back between two polls.
    if (elapsed <= 0.0)
        return 0.0;
    // From 4294967000 to 704 the unsigned difference is 296 + 704 = 1000 bytes, which over one
    // second is 0.008 Mbps. This holds for one wrap: if 4 GiB or more pass between two reads, the
    // rate comes out too low.
    return static_cast<double>(static_cast<uint32_t>(now - before)) * 8.0 / elapsed / 1000000.0;
}

double channel_rate(const StatsChannel &channel, const TsdmaChannelStats &current,
                    const TsdmaChannelStats &previous, double elapsed) {
    // Entry 0 is the byte counter in every table. The same reader is applied to both records, so
    // the difference is always of one counter.
    const auto read = channel.counters[0].read;
    return megabits(read(current.channels[channel.index]), read(previous.channels[channel.index]),
                    elapsed);
}

// The HELP and TYPE lines that open a metric.
void metric_family(FILE *out, const char *prefix, const char *metric, const char *type,
                   const char *help) {
    // The type is passed as text rather than as a MetricKind, because one metric is "untyped",
    // which the enumeration's two outcomes in type_of() do not cover.
    fprintf(out, "# HELP %s_%s %s\n# TYPE %s_%s %s\n", prefix, metric, help, prefix, metric, type);
}

const char *type_of(MetricKind kind) {
    return kind == MetricKind::counter ? "counter" : "gauge";
}

// The start of one value's line, up to the end of its labels' braces, with
// the device label and the other labels given as `name`, `value` pairs.
void metric_sample(FILE *out, const char *prefix, const char *metric, const char *device,
                   const char *label = nullptr, const char *value = nullptr) {
    // The quote after a label's value is left to the next piece written, either the following
    // label or the closing brace. The line stays open: the caller must add the value and the
    // newline.
    fprintf(out, "%s_%s{device=\"", prefix, metric);
    write_label_value(out, device);
    if (label != nullptr) {
        fprintf(out, "\",%s=\"", label);
        write_label_value(out, value);
    }
    fputs("\"} ", out);
}

double seconds_of(const timespec &time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

} // namespace

// The counts are written by hand and have to follow the tables above: too small a number hides a
// channel, too large a one reads past the table.
const StatsLayout INPUT_STATS = {INPUT_CHANNELS, 3, "tsfeed"};
const StatsLayout MONITOR_STATS = {MONITOR_CHANNELS, 1, "tsmonitor"};

// Borrows a second when the microseconds go negative: from 10.9 s to 12.1 s the parts are 2 and
// -800000, which become 1 and 200000, so 1.2 s. When `to` is the earlier time the result is
// negative, and megabits() then gives 0.
double elapsed_seconds(const timeval &from, const timeval &to) {
    long seconds = to.tv_sec - from.tv_sec;
    long microseconds = to.tv_usec - from.tv_usec;
    if (microseconds < 0) {
        microseconds += 1000000;
        seconds -= 1;
    }
    return static_cast<double>(seconds) + static_cast<double>(microseconds) / 1000000.0;
}

// Prints what differs between the two records, or all labelled values with `everything`. With the
// same record given twice, as the final display does, the bitrates come out as 0.00.
void format_stats_text(FILE *out, const StatsLayout &layout, const TsdmaChannelStats &current,
                       const TsdmaChannelStats &previous, double elapsed, bool everything) {
    for (const StatsWord &word : RECORD_WORDS) {
        const uint32_t value = word.read(current);
        if (!everything && value == word.read(previous))
            continue;
        // Words with a text form print that, the others their number.
        if (word.words != nullptr)
            fprintf(out, "\n%s = %s\n", word.label, word.words(value));
        else
            fprintf(out, "\n%s = %u\n", word.label, value);
    }
    for (int c = 0; c < layout.channel_count; ++c) {
        const StatsChannel &channel = layout.channels[c];
        const TsdmaChannelCounters &now = current.channels[channel.index];
        const TsdmaChannelCounters &before = previous.channels[channel.index];
        for (int i = 0; i < channel.counter_count; ++i) {
            const StatsCounter &counter = channel.counters[i];
            // A counter without a label is skipped even with `everything`; that is how the byte
            // counters stay out of the text.
            if (counter.label != nullptr &&
                (everything || counter.read(now) != counter.read(before)))
                fprintf(out, "\n%s %s = %u\n", channel.label, counter.label, counter.read(now));
        }
    }
    // The bitrates, then as many backspaces: the next poll writes over them.
    int printed = 0;
    // fprintf returns the characters written, and their sum is the number of steps back: "38.52
    // " is 8, and two channels at "1.93   " add 7 each, so 22 in all.
    for (int c = 0; c < layout.channel_count; ++c)
        printed +=
            fprintf(out, "%.2f   ", channel_rate(layout.channels[c], current, previous, elapsed));
    for (int i = 0; i < printed; ++i)
        fputc('\b', out);
    // The text ends without a newline, so without the flush a terminal could show the bitrates
    // late. StatsView::show() also relies on it to learn of a failed write.
    fflush(out);
}

// Prints one object on one line. The counters are the totals as read, and only the bitrates need
// the previous record and the elapsed time.
void format_stats_json(FILE *out, const StatsLayout &layout, const TsdmaGlobalStats &global,
                       const TsdmaChannelStats &current, const TsdmaChannelStats &previous,
                       double monotonic, double elapsed, bool final) {
    fprintf(out,
            "{\"monotonic\":%.6f,\"final\":%s,\"global\":{\"word0\":%u,\"word1\":%u,"
            "\"word2\":%u,\"word3\":%u}",
            monotonic, final ? "true" : "false", global.words[0], global.words[1], global.words[2],
            global.words[3]);
    for (const StatsWord &word : RECORD_WORDS)
        fprintf(out, ",\"%s\":%u", word.name, word.read(current));
    fputs(",\"channels\":{", out);
    for (int c = 0; c < layout.channel_count; ++c) {
        const StatsChannel &channel = layout.channels[c];
        // Keyed by the channel's label, the same key as under the bitrates below, so a reader can
        // join the two.
        fprintf(out, "%s\"%s\":{", c == 0 ? "" : ",", channel.label);
        for (int i = 0; i < channel.counter_count; ++i)
            fprintf(out, "%s\"%s\":%u", i == 0 ? "" : ",", channel.counters[i].name,
                    channel.counters[i].read(current.channels[channel.index]));
        fputc('}', out);
    }
    fputs("},\"bitrates_mbps\":{", out);
    for (int c = 0; c < layout.channel_count; ++c)
        fprintf(out, "%s\"%s\":%.6f", c == 0 ? "" : ",", layout.channels[c].label,
                channel_rate(layout.channels[c], current, previous, elapsed));
    // Closes the bitrates and the whole object; the newline ends the record for a reader that goes
    // line by line.
    fputs("}}\n", out);
    fflush(out);
}

// Writes the complete text of one poll. The previous record serves the data rates alone; all other
// values are those of `current`.
void format_stats_metrics(FILE *out, const StatsLayout &layout, const char *device,
                          const TsdmaGlobalStats &global, const TsdmaChannelStats &current,
                          const TsdmaChannelStats &previous, double elapsed, bool running) {
    const char *prefix = layout.metric_prefix;
    metric_family(out, prefix, "running", "gauge",
                  "1 while the program polls the driver; 0 in the file left at its stop.");
    metric_sample(out, prefix, "running", device);
    fprintf(out, "%d\n", running ? 1 : 0);
    metric_family(out, prefix, "driver_global_word", "untyped",
                  "The words of the driver's global statistics, as the driver defines them.");
    for (int w = 0; w < 4; ++w) {
        // A string of one digit for the label, which works while the index stays below ten.
        const char word[2] = {static_cast<char>('0' + w), '\0'};
        metric_sample(out, prefix, "driver_global_word", device, "word", word);
        fprintf(out, "%u\n", global.words[w]);
    }
    for (const StatsWord &word : RECORD_WORDS) {
        metric_family(out, prefix, word.metric, type_of(word.kind), word.help);
        metric_sample(out, prefix, word.metric, device);
        fprintf(out, "%u\n", word.read(current));
    }
    // A metric's values must follow its HELP and TYPE lines together: each
    // one appears at its first channel and gathers the channels that have it.
    for (int c = 0; c < layout.channel_count; ++c) {
        // For the input layout, dropped_packets_total is printed at AV-Data with the values of all
        // three channels, and the FEC header counter at FEC1 with those of FEC1 and FEC2. When the
        // loop reaches FEC2, every metric it has is already out.
        const StatsChannel &channel = layout.channels[c];
        for (int i = 0; i < channel.counter_count; ++i) {
            const StatsCounter &counter = channel.counters[i];
            bool seen = false;
            // Looks through the earlier channels only, so a metric name must not occur twice
            // within one table: its HELP and TYPE lines would then be printed twice.
            for (int earlier = 0; earlier < c && !seen; ++earlier)
                for (int j = 0; j < layout.channels[earlier].counter_count && !seen; ++j)
                    seen = strcmp(layout.channels[earlier].counters[j].metric, counter.metric) == 0;
            if (seen)
                continue;
            metric_family(out, prefix, counter.metric, type_of(counter.kind), counter.help);
            // Starts at the channel at hand, as the search above has shown that no earlier one has
            // this metric.
            for (int d = c; d < layout.channel_count; ++d) {
                const StatsChannel &other = layout.channels[d];
                for (int j = 0; j < other.counter_count; ++j) {
                    if (strcmp(other.counters[j].metric, counter.metric) != 0)
                        continue;
                    metric_sample(out, prefix, counter.metric, device, "channel", other.label);
                    fprintf(out, "%u\n", other.counters[j].read(current.channels[other.index]));
                }
            }
        }
    }
    // Bytes, the unit of Prometheus (its lint refuses bits): 8 of them make
    // a bit per second of the displays.
    metric_family(out, prefix, "data_rate_bytes_per_second", "gauge",
                  "Data rate of the channel since the previous poll.");
    // 8 Mbps becomes 1000000 bytes per second.
    for (int c = 0; c < layout.channel_count; ++c) {
        metric_sample(out, prefix, "data_rate_bytes_per_second", device, "channel",
                      layout.channels[c].label);
        fprintf(out, "%.3f\n",
                channel_rate(layout.channels[c], current, previous, elapsed) * 1000000.0 / 8.0);
    }
}

// Compares the new record with the one kept from the last call, then keeps the new one. A snapshot
// prints nothing and writes no metrics: it sets the starting point for the first differences, so
// it belongs before the first poll that shows changes. The result is false when the reader of the
// output has gone.
bool StatsView::show(const TsdmaGlobalStats &global, const TsdmaChannelStats &stats,
                     StatsShow how) {
    timespec now{};
    double elapsed;
    if (format_ == StatsFormat::json) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The kept time must come from the same clock as the new one. This branch uses the
        // monotonic clock and the other the time of day, and the view's format decides between
        // them.
        elapsed = seconds_of(now) - seconds_of(previous_time_);
        if (how != StatsShow::snapshot)
            format_stats_json(out_, layout_, global, stats, previous_, seconds_of(now), elapsed,
                              how == StatsShow::final);
    } else {
        // The time of day, to the microsecond, as the display has always used.
        timeval wall{};
        gettimeofday(&wall, nullptr);
        // Kept as a timespec so that both formats share one member. Going to nanoseconds and back
        // loses nothing, since the value has whole microseconds.
        now.tv_sec = wall.tv_sec;
        now.tv_nsec = wall.tv_usec * 1000;
        const timeval before{previous_time_.tv_sec,
                             static_cast<suseconds_t>(previous_time_.tv_nsec / 1000)};
        elapsed = elapsed_seconds(before, wall);
        // The final display is the last poll's record: `stats` may have been
        // read again at the stop for the metrics.
        if (how == StatsShow::changes)
            format_stats_text(out_, layout_, stats, previous_, elapsed, false);
        else if (how == StatsShow::final)
            format_stats_text(out_, layout_, previous_, previous_, elapsed, true);
    }
    // Both formats end with a flush, the last call that sets errno.
    const bool reader_gone = ferror(out_) != 0 && errno == EPIPE;
    // Cleared so that the next call judges its own writes. Errors other than a closed pipe do not
    // count as a reader that has gone, and the caller is told to go on.
    clearerr(out_);
    // Must come before the copies below: write_metrics() takches its data rates from previous_,
    // which would otherwise already equal the new record and give zero.
    if (how != StatsShow::snapshot)
        write_metrics(global, stats, elapsed, how != StatsShow::final);
    // From here on these are the last records known, which metrics_stopped() uses when no further
    // poll comes.
    memcpy(&previous_global_, &global, sizeof previous_global_);
    memcpy(&previous_, &stats, sizeof previous_);
    previous_time_ = now;
    return !reader_gone;
}

// Writes the last known values again with the running metric at 0, for a stop without a final
// showing. Both records are the same and the time is 0, so the data rates are 0 as well. If no
// metrics have been written before, there is nothing to mark as stopped.
void StatsView::metrics_stopped() {
    if (metrics_written_)
        write_metrics(previous_global_, previous_, 0.0, false);
}

void StatsView::write_metrics(const TsdmaGlobalStats &global, const TsdmaChannelStats &stats,
                              double elapsed, bool running) {
    // Without a metrics file metrics_written_ stays false, so metrics_stopped() does nothing
    // either.
    if (metrics_ == nullptr)
        return;
    FILE *text = metrics_->begin();
    if (text != nullptr)
        format_stats_metrics(text, layout_, metrics_->device(), global, stats, previous_, elapsed,
                             running);
    metrics_->publish();
    metrics_written_ = true;
}

// The readable lines go to `err` in both formats; `out` gets something only with JSON, so it stays
// free for a program that reads it. Paths are numbered from 1 here, as in the JSON and the
// metrics.
void report_paths(FILE *out, FILE *err, StatsFormat format, std::span<const PathStats> paths,
                  const MergedCounters &merged) {
    for (size_t path = 0; path < paths.size(); ++path) {
        fprintf(err, "Path %zu (port %u): ", path + 1, paths[path].port);
        path_values_text(err, PATH_VALUES, paths[path]);
        fputc('\n', err);
    }
    fputs("Merged: ", err);
    path_values_text(err, MERGED_VALUES, merged);
    fputc('\n', err);
    if (format != StatsFormat::json)
        return;
    // On a line of its own, after whatever the bitrate meter left.
    fputs("\n{", out);
    // The braces are added here because format_paths_json() writes bare members.
    format_paths_json(out, paths, merged);
    fputs("}\n", out);
    fflush(out);
}

// Writes two members without enclosing braces or a trailing comma, so that they can stand in an
// object of their own or among others in a larger one.
void format_paths_json(FILE *out, std::span<const PathStats> paths, const MergedCounters &merged) {
    fputs("\"paths\":[", out);
    for (size_t path = 0; path < paths.size(); ++path) {
        fprintf(out, "%s{\"path\":%zu,\"port\":%u", path == 0 ? "" : ",", path + 1,
                paths[path].port);
        // The path and port members come first, so the values begin with a comma; the merged
        // object below starts empty and begins without one.
        path_values_json(out, PATH_VALUES, paths[path], ",");
        fputc('}', out);
    }
    fputs("],\"merged\":{", out);
    path_values_json(out, MERGED_VALUES, merged, "");
    fputc('}', out);
}

// The metric is the outer loop and the path the inner one, because all samples of a metric have to
// follow its HELP and TYPE lines together.
void format_paths_metrics(FILE *out, const char *prefix, const char *device,
                          std::span<const PathStats> paths, const MergedCounters &merged) {
    for (const PathValue &value : PATH_VALUES) {
        metric_family(out, prefix, value.metric, type_of(value.kind), value.help);
        for (size_t path = 0; path < paths.size(); ++path) {
            // A single digit counted from '1', which holds for up to nine paths.
            const char number[2] = {static_cast<char>('1' + path), '\0'};
            metric_sample(out, prefix, value.metric, device, "path", number);
            fprintf(out, "%llu\n", static_cast<unsigned long long>(value.read(paths[path])));
        }
    }
    // One sample each, with the device as the only label, since no single path owns these.
    for (const MergedValue &value : MERGED_VALUES) {
        metric_family(out, prefix, value.metric, type_of(value.kind), value.help);
        metric_sample(out, prefix, value.metric, device);
        fprintf(out, "%llu\n", static_cast<unsigned long long>(value.read(merged)));
    }
}
