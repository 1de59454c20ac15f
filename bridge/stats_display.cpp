#include "stats_display.h"

#include <cstdint>
#include <cstring>
#include <ctime>

namespace {

constexpr const char *CHANNEL_LABELS[] = {"AV-Data", "FEC1", "FEC2"};

struct Printer {
    FILE *out;
    bool everything;
    void line(const char *format, uint32_t now, uint32_t before) const {
        if (everything || now != before)
            fprintf(out, format, now);
    }
    void channel_line(const char *format, const char *label, uint32_t now, uint32_t before) const {
        if (everything || now != before)
            fprintf(out, format, label, now);
    }
};

void print_common_lines(const Printer &p, const TsdmaChannelStats &now,
                        const TsdmaChannelStats &before) {
    if (p.everything || now.locked != before.locked)
        fprintf(p.out, "\nState = %s\n", now.locked ? "LOCKED" : "UNLOCKED");
    p.line("\nCRC Errors = %u\n", now.crc_errors, before.crc_errors);
    p.line("\nTS packet size = %u\n", now.ts_packet_size, before.ts_packet_size);
    p.line("\nTS packet per Frame = %u\n", now.ts_packets_per_frame, before.ts_packets_per_frame);
    p.line("\nMax xmit queue length = %u\n", now.max_xmit_queue_length,
           before.max_xmit_queue_length);
    p.line("\nFEC column = %u\n", now.fec_columns, before.fec_columns);
    p.line("\nFEC row = %u\n", now.fec_rows, before.fec_rows);
}

// Megabits per second of a byte counter; the 32-bit difference survives a wrap.
// Two reads within the same microsecond show no rate rather than "nan".
double megabits(uint32_t now, uint32_t before, double elapsed) {
    if (elapsed <= 0.0)
        return 0.0;
    return static_cast<double>(static_cast<uint32_t>(now - before)) * 8.0 / elapsed / 1000000.0;
}

void print_rates_in_place(FILE *out, const double *rates, int count) {
    int printed = 0;
    for (int i = 0; i < count; ++i)
        printed += fprintf(out, "%.2f   ", rates[i]);
    for (int i = 0; i < printed; ++i)
        fputc('\b', out);
    fflush(out);
}

timeval time_of_day() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

// The snapshots of the previous call, one pair per display.
TsdmaChannelStats previous_stats;
timeval previous_time;
TsdmaChannelStats previous_monitor_stats;
timeval previous_monitor_time;

} // namespace

double elapsed_seconds(const timeval &from, const timeval &to) {
    long seconds = to.tv_sec - from.tv_sec;
    long microseconds = to.tv_usec - from.tv_usec;
    if (microseconds < 0) {
        microseconds += 1000000;
        seconds -= 1;
    }
    return static_cast<double>(seconds) + static_cast<double>(microseconds) / 1000000.0;
}

void format_tsdma_stats(FILE *out, const TsdmaChannelStats &current,
                        const TsdmaChannelStats &previous, double elapsed, bool everything) {
    const Printer p{out, everything};
    print_common_lines(p, current, previous);
    for (int c = 0; c < 3; ++c) {
        const TsdmaChannelCounters &now = current.channels[c];
        const TsdmaChannelCounters &before = previous.channels[c];
        const char *label = CHANNEL_LABELS[c];
        p.channel_line("\n%s Packets dropped = %u\n", label, now.dropped, before.dropped);
        p.channel_line("\n%s Packets dropped events = %u\n", label, now.dropped_events,
                       before.dropped_events);
        p.channel_line("\n%s Packets dropped maxburst = %u\n", label, now.dropped_maxburst,
                       before.dropped_maxburst);
        p.channel_line("\n%s Bad RTP header = %u\n", label, now.bad_rtp_header,
                       before.bad_rtp_header);
        if (c == TSDMA_CHANNEL_MEDIA) {
            p.channel_line("\n%s Packets reordered = %u\n", label, now.reordered, before.reordered);
            p.channel_line("\n%s Packets duplicated = %u\n", label, now.duplicated,
                           before.duplicated);
            p.channel_line("\n%s Packets recovered = %u\n", label, now.recovered, before.recovered);
            p.channel_line("\n%s Packets lost = %u\n", label, now.lost, before.lost);
            p.channel_line("\n%s Packets overrun = %u\n", label, now.overrun, before.overrun);
        } else {
            p.channel_line("\n%s Bad FEC header = %u\n", label, now.bad_fec_header,
                           before.bad_fec_header);
            p.channel_line("\n%s Bad FEC Row (D) = %u\n", label, now.bad_fec_row,
                           before.bad_fec_row);
            p.channel_line("\n%s Bad FEC Col (L) = %u\n", label, now.bad_fec_col,
                           before.bad_fec_col);
            p.channel_line("\n%s Bad FEC Offset (L) = %u\n", label, now.bad_fec_offset,
                           before.bad_fec_offset);
        }
    }
    double rates[3];
    for (int c = 0; c < 3; ++c)
        rates[c] = megabits(current.channels[c].bytes, previous.channels[c].bytes, elapsed);
    print_rates_in_place(out, rates, 3);
}

void format_monitor_stats(FILE *out, const TsdmaChannelStats &current,
                          const TsdmaChannelStats &previous, double elapsed, bool everything) {
    const Printer p{out, everything};
    print_common_lines(p, current, previous);
    const TsdmaChannelCounters &now = current.channels[TSDMA_CHANNEL_MEDIA];
    const TsdmaChannelCounters &before = previous.channels[TSDMA_CHANNEL_MEDIA];
    const char *label = "AV-MON";
    p.channel_line("\n%s Packets dropped = %u\n", label, now.dropped, before.dropped);
    p.channel_line("\n%s Packets dropped for overflow = %u\n", label, now.dropped_overflow,
                   before.dropped_overflow);
    p.channel_line("\n%s Packets dropped (shorter than 188) = %u\n", label, now.dropped_short,
                   before.dropped_short);
    const double rate = megabits(now.monitor_bytes, before.monitor_bytes, elapsed);
    print_rates_in_place(out, &rate, 1);
}

void print_tsdma_stats(const TsdmaChannelStats *stats, int mode) {
    const timeval now = time_of_day();
    if (mode >= 0)
        format_tsdma_stats(stdout, *stats, previous_stats, elapsed_seconds(previous_time, now),
                           mode > 0);
    memcpy(&previous_stats, stats, sizeof previous_stats);
    previous_time = now;
}

void print_monitor_stats(const TsdmaChannelStats *stats, int mode) {
    const timeval now = time_of_day();
    if (mode >= 0)
        format_monitor_stats(stdout, *stats, previous_monitor_stats,
                             elapsed_seconds(previous_monitor_time, now), mode > 0);
    memcpy(&previous_monitor_stats, stats, sizeof previous_monitor_stats);
    previous_monitor_time = now;
}

bool stats_json = false;

namespace {

struct NamedCounter {
    const char *name;
    uint32_t (*read)(const TsdmaChannelCounters &);
};

#define COUNTER(field)                                                                             \
    {                                                                                              \
#field, [](const TsdmaChannelCounters &c) { return c.field; }                              \
    }
constexpr NamedCounter MEDIA_COUNTERS[] = {
    COUNTER(bytes),          COUNTER(dropped),   COUNTER(dropped_events), COUNTER(dropped_maxburst),
    COUNTER(bad_rtp_header), COUNTER(reordered), COUNTER(duplicated),     COUNTER(recovered),
    COUNTER(lost),           COUNTER(overrun),
};
constexpr NamedCounter FEC_COUNTERS[] = {
    COUNTER(bytes),          COUNTER(dropped),
    COUNTER(dropped_events), COUNTER(dropped_maxburst),
    COUNTER(bad_rtp_header), COUNTER(bad_fec_header),
    COUNTER(bad_fec_row),    COUNTER(bad_fec_col),
    COUNTER(bad_fec_offset),
};
constexpr NamedCounter MONITOR_COUNTERS[] = {
    COUNTER(monitor_bytes),
    COUNTER(dropped),
    COUNTER(dropped_overflow),
    COUNTER(dropped_short),
};
#undef COUNTER

template <size_t N>
void print_counters_json(FILE *out, const char *label, const TsdmaChannelCounters &counters,
                         const NamedCounter (&names)[N]) {
    fprintf(out, "\"%s\":{", label);
    for (size_t i = 0; i < N; ++i)
        fprintf(out, "%s\"%s\":%u", i == 0 ? "" : ",", names[i].name, names[i].read(counters));
    fputc('}', out);
}

void print_head_json(FILE *out, const TsdmaGlobalStats &global, const TsdmaChannelStats &now,
                     double monotonic, bool final) {
    fprintf(out,
            "{\"monotonic\":%.6f,\"final\":%s,\"global\":{\"word0\":%u,\"word1\":%u,"
            "\"word2\":%u,\"word3\":%u}",
            monotonic, final ? "true" : "false", global.words[0], global.words[1], global.words[2],
            global.words[3]);
    fprintf(out,
            ",\"locked\":%u,\"crc_errors\":%u,\"ts_packet_size\":%u,\"ts_packets_per_frame\":%u"
            ",\"max_xmit_queue_length\":%u,\"fec_columns\":%u,\"fec_rows\":%u",
            now.locked, now.crc_errors, now.ts_packet_size, now.ts_packets_per_frame,
            now.max_xmit_queue_length, now.fec_columns, now.fec_rows);
}

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TsdmaChannelStats previous_json_stats;
double previous_json_time;

} // namespace

void format_tsdma_stats_json(FILE *out, const TsdmaGlobalStats &global,
                             const TsdmaChannelStats &current, const TsdmaChannelStats &previous,
                             double monotonic, double elapsed, bool final) {
    print_head_json(out, global, current, monotonic, final);
    fputs(",\"channels\":{", out);
    print_counters_json(out, CHANNEL_LABELS[0], current.channels[0], MEDIA_COUNTERS);
    for (int c = 1; c < 3; ++c) {
        fputc(',', out);
        print_counters_json(out, CHANNEL_LABELS[c], current.channels[c], FEC_COUNTERS);
    }
    fputs("},\"bitrates_mbps\":{", out);
    for (int c = 0; c < 3; ++c)
        fprintf(out, "%s\"%s\":%.6f", c == 0 ? "" : ",", CHANNEL_LABELS[c],
                megabits(current.channels[c].bytes, previous.channels[c].bytes, elapsed));
    fputs("}}\n", out);
    fflush(out);
}

void format_monitor_stats_json(FILE *out, const TsdmaGlobalStats &global,
                               const TsdmaChannelStats &current, const TsdmaChannelStats &previous,
                               double monotonic, double elapsed, bool final) {
    const TsdmaChannelCounters &now = current.channels[TSDMA_CHANNEL_MEDIA];
    print_head_json(out, global, current, monotonic, final);
    fputs(",\"channels\":{", out);
    print_counters_json(out, "AV-MON", now, MONITOR_COUNTERS);
    fprintf(
        out, "},\"bitrates_mbps\":{\"AV-MON\":%.6f}}\n",
        megabits(now.monitor_bytes, previous.channels[TSDMA_CHANNEL_MEDIA].monitor_bytes, elapsed));
    fflush(out);
}

void print_tsdma_stats_json(const TsdmaGlobalStats *global, const TsdmaChannelStats *stats,
                            int mode) {
    const double now = monotonic_seconds();
    if (mode >= 0)
        format_tsdma_stats_json(stdout, *global, *stats, previous_json_stats, now,
                                now - previous_json_time, mode > 0);
    previous_json_stats = *stats;
    previous_json_time = now;
}

void print_monitor_stats_json(const TsdmaGlobalStats *global, const TsdmaChannelStats *stats,
                              int mode) {
    const double now = monotonic_seconds();
    if (mode >= 0)
        format_monitor_stats_json(stdout, *global, *stats, previous_json_stats, now,
                                  now - previous_json_time, mode > 0);
    previous_json_stats = *stats;
    previous_json_time = now;
}
