// The driver statistics display and its JSON form, both from the counter tables.
#include "stats_display.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

#define COUNTER(field, label)                                                                      \
    StatsCounter {                                                                                 \
#field, label, [](const TsdmaChannelCounters &c) -> uint32_t { return c.field; }           \
    }
constexpr StatsCounter MEDIA_COUNTERS[] = {
    COUNTER(bytes, nullptr),
    COUNTER(dropped, "Packets dropped"),
    COUNTER(dropped_events, "Packets dropped events"),
    COUNTER(dropped_maxburst, "Packets dropped maxburst"),
    COUNTER(bad_rtp_header, "Bad RTP header"),
    COUNTER(reordered, "Packets reordered"),
    COUNTER(duplicated, "Packets duplicated"),
    COUNTER(recovered, "Packets recovered"),
    COUNTER(lost, "Packets lost"),
    COUNTER(overrun, "Packets overrun"),
};
constexpr StatsCounter FEC_COUNTERS[] = {
    COUNTER(bytes, nullptr),
    COUNTER(dropped, "Packets dropped"),
    COUNTER(dropped_events, "Packets dropped events"),
    COUNTER(dropped_maxburst, "Packets dropped maxburst"),
    COUNTER(bad_rtp_header, "Bad RTP header"),
    COUNTER(bad_fec_header, "Bad FEC header"),
    COUNTER(bad_fec_row, "Bad FEC Row (D)"),
    COUNTER(bad_fec_col, "Bad FEC Col (L)"),
    COUNTER(bad_fec_offset, "Bad FEC Offset (L)"),
};
constexpr StatsCounter MONITOR_COUNTERS[] = {
    COUNTER(monitor_bytes, nullptr),
    COUNTER(dropped, "Packets dropped"),
    COUNTER(dropped_overflow, "Packets dropped for overflow"),
    COUNTER(dropped_short, "Packets dropped (shorter than 188)"),
};
#undef COUNTER

template <size_t N>
constexpr StatsChannel channel(const char *label, int index, const StatsCounter (&counters)[N]) {
    return StatsChannel{label, index, counters, static_cast<int>(N)};
}

constexpr StatsChannel INPUT_CHANNELS[] = {
    channel("AV-Data", TSDMA_CHANNEL_MEDIA, MEDIA_COUNTERS),
    channel("FEC1", TSDMA_CHANNEL_FEC1, FEC_COUNTERS),
    channel("FEC2", TSDMA_CHANNEL_FEC2, FEC_COUNTERS),
};
constexpr StatsChannel MONITOR_CHANNELS[] = {
    channel("AV-MON", TSDMA_CHANNEL_MEDIA, MONITOR_COUNTERS),
};

// The words of the record outside the channels, after the lock state.
struct StatsWord {
    const char *name;
    const char *label;
    uint32_t TsdmaChannelStats::*field;
};
constexpr StatsWord RECORD_WORDS[] = {
    {"crc_errors", "CRC Errors", &TsdmaChannelStats::crc_errors},
    {"ts_packet_size", "TS packet size", &TsdmaChannelStats::ts_packet_size},
    {"ts_packets_per_frame", "TS packet per Frame", &TsdmaChannelStats::ts_packets_per_frame},
    {"max_xmit_queue_length", "Max xmit queue length", &TsdmaChannelStats::max_xmit_queue_length},
    {"fec_columns", "FEC column", &TsdmaChannelStats::fec_columns},
    {"fec_rows", "FEC row", &TsdmaChannelStats::fec_rows},
};

// Megabits per second of a byte counter; the 32-bit difference survives a wrap.
// Two reads within the same microsecond show no rate rather than "nan".
double megabits(uint32_t now, uint32_t before, double elapsed) {
    if (elapsed <= 0.0)
        return 0.0;
    return static_cast<double>(static_cast<uint32_t>(now - before)) * 8.0 / elapsed / 1000000.0;
}

double channel_rate(const StatsChannel &channel, const TsdmaChannelStats &current,
                    const TsdmaChannelStats &previous, double elapsed) {
    const auto read = channel.counters[0].read;
    return megabits(read(current.channels[channel.index]), read(previous.channels[channel.index]),
                    elapsed);
}

double seconds_of(const timespec &time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

} // namespace

const StatsLayout INPUT_STATS = {INPUT_CHANNELS, 3};
const StatsLayout MONITOR_STATS = {MONITOR_CHANNELS, 1};

double elapsed_seconds(const timeval &from, const timeval &to) {
    long seconds = to.tv_sec - from.tv_sec;
    long microseconds = to.tv_usec - from.tv_usec;
    if (microseconds < 0) {
        microseconds += 1000000;
        seconds -= 1;
    }
    return static_cast<double>(seconds) + static_cast<double>(microseconds) / 1000000.0;
}

void format_stats_text(FILE *out, const StatsLayout &layout, const TsdmaChannelStats &current,
                       const TsdmaChannelStats &previous, double elapsed, bool everything) {
    if (everything || current.locked != previous.locked)
        fprintf(out, "\nState = %s\n", current.locked ? "LOCKED" : "UNLOCKED");
    for (const StatsWord &word : RECORD_WORDS)
        if (everything || current.*word.field != previous.*word.field)
            fprintf(out, "\n%s = %u\n", word.label, current.*word.field);
    for (int c = 0; c < layout.channel_count; ++c) {
        const StatsChannel &channel = layout.channels[c];
        const TsdmaChannelCounters &now = current.channels[channel.index];
        const TsdmaChannelCounters &before = previous.channels[channel.index];
        for (int i = 0; i < channel.counter_count; ++i) {
            const StatsCounter &counter = channel.counters[i];
            if (counter.label != nullptr &&
                (everything || counter.read(now) != counter.read(before)))
                fprintf(out, "\n%s %s = %u\n", channel.label, counter.label, counter.read(now));
        }
    }
    // The bitrates, then as many backspaces: the next poll writes over them.
    int printed = 0;
    for (int c = 0; c < layout.channel_count; ++c)
        printed +=
            fprintf(out, "%.2f   ", channel_rate(layout.channels[c], current, previous, elapsed));
    for (int i = 0; i < printed; ++i)
        fputc('\b', out);
    fflush(out);
}

void format_stats_json(FILE *out, const StatsLayout &layout, const TsdmaGlobalStats &global,
                       const TsdmaChannelStats &current, const TsdmaChannelStats &previous,
                       double monotonic, double elapsed, bool final) {
    fprintf(out,
            "{\"monotonic\":%.6f,\"final\":%s,\"global\":{\"word0\":%u,\"word1\":%u,"
            "\"word2\":%u,\"word3\":%u},\"locked\":%u",
            monotonic, final ? "true" : "false", global.words[0], global.words[1], global.words[2],
            global.words[3], current.locked);
    for (const StatsWord &word : RECORD_WORDS)
        fprintf(out, ",\"%s\":%u", word.name, current.*word.field);
    fputs(",\"channels\":{", out);
    for (int c = 0; c < layout.channel_count; ++c) {
        const StatsChannel &channel = layout.channels[c];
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
    fputs("}}\n", out);
    fflush(out);
}

bool StatsView::show(const TsdmaGlobalStats &global, const TsdmaChannelStats &stats,
                     StatsShow how) {
    timespec now{};
    if (format_ == StatsFormat::json) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (how != StatsShow::snapshot)
            format_stats_json(out_, layout_, global, stats, previous_, seconds_of(now),
                              seconds_of(now) - seconds_of(previous_time_),
                              how == StatsShow::final);
    } else {
        // The time of day, to the microsecond, as the display has always used.
        timeval wall{};
        gettimeofday(&wall, nullptr);
        now.tv_sec = wall.tv_sec;
        now.tv_nsec = wall.tv_usec * 1000;
        const timeval before{previous_time_.tv_sec,
                             static_cast<suseconds_t>(previous_time_.tv_nsec / 1000)};
        if (how != StatsShow::snapshot)
            format_stats_text(out_, layout_, stats, previous_, elapsed_seconds(before, wall),
                              how == StatsShow::final);
    }
    memcpy(&previous_, &stats, sizeof previous_);
    previous_time_ = now;
    // Both formats end with a flush, the last call that sets errno.
    const bool reader_gone = ferror(out_) != 0 && errno == EPIPE;
    clearerr(out_);
    return !reader_gone;
}
