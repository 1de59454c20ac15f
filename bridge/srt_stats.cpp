// libsrt's counters in the bridge's two statistics formats.
#include "srt_stats.h"

#include "clock.h"

#include <cstring>

// Turns libsrt's counters into one record and prints that record as a text line, a JSON object or
// Prometheus metrics. SrtStatsView does the reading: sample() refreshes its stored record,
// current() decides between that record and a waiting state, and show() prints the outcome and
// writes the metrics file when there is one. SrtStatsSection takes the same record through the
// view's current() and hands it out in pieces for a larger report. The formatters keep no state,
// so what must last between showings lives in the view.
void format_srt_stats_text(FILE *out, const SrtStatsRecord &r) {
    fprintf(out,
            "SRT %s%s%s: %lld packets %lld bytes, lost %lld, retransmitted %lld, dropped %lld, "
            "undecryptable %lld, RTT %.1f ms, %.2f Mbps, latency %d ms, buffer %d ms\n",
            r.state, r.peer[0] != '\0' ? " " : "", r.peer, r.pktRecv, r.byteRecv, r.pktRcvLoss,
            r.pktRcvRetrans, r.pktRcvDrop, r.pktRcvUndecrypt, r.msRTT, r.mbpsRecvRate,
            r.msRcvTsbPdDelay, r.msRcvBuf);
}

// Ends without a comma or newline, because the callers put it at different places: last in the
// object of format_srt_stats_json, first before other members in SrtStatsSection.
void format_srt_stats_members(FILE *out, const SrtStatsRecord &r) {
    fprintf(out,
            "\"srt\":{\"state\":\"%s\",\"peer\":\"%s\",\"pktRecv\":%lld,\"byteRecv\":%lld,"
            "\"pktRcvLoss\":%lld,\"pktRcvRetrans\":%lld,\"pktRcvDrop\":%lld,"
            "\"pktRcvUndecrypt\":%lld,\"msRTT\":%.3f,\"mbpsRecvRate\":%.3f,"
            "\"msRcvTsbPdDelay\":%d,\"msRcvBuf\":%d,\"byteRcvBuf\":%d}",
            r.state, r.peer, r.pktRecv, r.byteRecv, r.pktRcvLoss, r.pktRcvRetrans, r.pktRcvDrop,
            r.pktRcvUndecrypt, r.msRTT, r.mbpsRecvRate, r.msRcvTsbPdDelay, r.msRcvBuf,
            r.byteRcvBuf);
}

void format_srt_stats_json(FILE *out, const SrtStatsRecord &r, double monotonic, bool final) {
    fprintf(out, "{\"monotonic\":%.3f,\"final\":%s,", monotonic, final ? "true" : "false");
    format_srt_stats_members(out, r);
    fputs("}\n", out);
}

// The last argument of srt_bstats clears libsrt's interval counters, so each successful call must
// be added up here. Another clearing read of the same socket elsewhere would take retransmissions
// away from this sum.
bool SrtStatsView::sample(const SrtConnection &connection) {
    const SRTSOCKET socket = connection.socket();
    SRT_TRACEBSTATS stats{};
    if (socket == SRT_INVALID_SOCK || srt_bstats(socket, &stats, 1) != 0)
        return false;
    // libsrt counts the retransmissions received only per interval.
    if (socket != counted_socket_) {
        last_ = SrtStatsRecord{};
        const size_t length = strnlen(connection.peer_name(), sizeof last_peer_ - 1);
        memcpy(last_peer_, connection.peer_name(), length);
        last_peer_[length] = '\0';
        counted_socket_ = socket;
    }
    last_.state = "connected";
    // Points into the view's own buffer, so copies of the record stay valid only as long as the
    // view lives, and their peer changes with the next connection.
    last_.peer = last_peer_;
    last_.pktRecv = stats.pktRecvTotal;
    last_.byteRecv = static_cast<long long>(stats.byteRecvTotal);
    last_.pktRcvLoss = stats.pktRcvLossTotal;
    // The one counter that is added rather than assigned: intervals of 3, 0 and 2 retransmissions
    // give 5, while the totals around it already cover the whole connection.
    last_.pktRcvRetrans += stats.pktRcvRetrans;
    last_.pktRcvDrop = stats.pktRcvDropTotal;
    last_.pktRcvUndecrypt = stats.pktRcvUndecryptTotal;
    last_.msRTT = stats.msRTT;
    last_.mbpsRecvRate = stats.mbpsRecvRate;
    last_.msRcvTsbPdDelay = stats.msRcvTsbPdDelay;
    last_.msRcvBuf = stats.msRcvBuf;
    last_.byteRcvBuf = stats.byteRcvBuf;
    return true;
}

namespace {

// One metric ready to print, its value already in the unit that the name states.
struct SrtMetric {
    const char *name; // after tsfeed_srt_
    const char *type;
    const char *help;
    double value;
};

} // namespace

void format_srt_stats_metrics(FILE *out, const SrtStatsRecord &r, const char *device,
                              bool running) {
    // Decided by the text of the state, so a state spelt differently in sample() would turn this
    // gauge to 0.
    const bool connected = strcmp(r.state, "connected") == 0;
    const SrtMetric metrics[] = {
        {"running", "gauge", "1 while tsfeed --srt runs, 0 in the text written at the stop",
         running ? 1.0 : 0.0},
        {"connected", "gauge", "1 while a peer is connected", connected ? 1.0 : 0.0},
        {"received_packets_total", "counter", "packets received on this connection (pktRecv)",
         static_cast<double>(r.pktRecv)},
        {"received_bytes_total", "counter", "bytes received on this connection (byteRecv)",
         static_cast<double>(r.byteRecv)},
        {"lost_packets_total", "counter", "gaps seen (pktRcvLoss)",
         static_cast<double>(r.pktRcvLoss)},
        {"retransmitted_packets_total", "counter", "retransmissions received (pktRcvRetrans)",
         static_cast<double>(r.pktRcvRetrans)},
        {"dropped_packets_total", "counter",
         "packets dropped as too late, the loss that reaches the device (pktRcvDrop)",
         static_cast<double>(r.pktRcvDrop)},
        {"undecryptable_packets_total", "counter",
         "packets that would not decrypt (pktRcvUndecrypt)",
         static_cast<double>(r.pktRcvUndecrypt)},
        {"rtt_seconds", "gauge", "round-trip time (msRTT)", r.msRTT / 1000.0},
        {"receive_rate_bits_per_second", "gauge", "receive rate (mbpsRecvRate)",
         r.mbpsRecvRate * 1e6},
        {"latency_seconds", "gauge", "the negotiated latency (msRcvTsbPdDelay)",
         r.msRcvTsbPdDelay / 1000.0},
        {"buffer_seconds", "gauge", "what the receive buffer holds (msRcvBuf)",
         r.msRcvBuf / 1000.0},
    };
    // Whole values are printed in full, since six significant digits would make 1234567 into
    // 1.23457e+06; an RTT of 23.5 ms goes out as 0.0235. Both format strings take the same
    // arguments in the same order.
    for (const SrtMetric &m : metrics) {
        fprintf(out, "# HELP tsfeed_srt_%s %s\n# TYPE tsfeed_srt_%s %s\n", m.name, m.help, m.name,
                m.type);
        // Counts whole, fractions short.
        const bool whole = m.value == static_cast<double>(static_cast<long long>(m.value));
        fprintf(out,
                whole ? "tsfeed_srt_%s{device=\"%s\"} %.0f\n"
                      : "tsfeed_srt_%s{device=\"%s\"} %.6g\n",
                m.name, device, m.value);
    }
}

// A failed sample has two meanings: the socket that was counted has broken, or there is no counted
// connection yet, and then the record is empty but for the waiting state.
SrtStatsRecord SrtStatsView::current(const SrtConnection &connection) {
    if (sample(connection))
        return last_;
    SrtStatsRecord record;
    if (connection.socket() != SRT_INVALID_SOCK && connection.socket() == counted_socket_) {
        // A connection that broke keeps the counters of its last sample.
        record = last_;
        record.state = "gone";
    } else {
        record.state = connection.waiting_state();
    }
    return record;
}

void SrtStatsView::show(const SrtConnection &connection, bool final) {
    const SrtStatsRecord record = current(connection);
    if (format_ == StatsFormat::json)
        format_srt_stats_json(out_, record, static_cast<double>(monotonic_ns()) / 1e9, final);
    else
        format_srt_stats_text(out_, record);
    fflush(out_);
    // When begin() gives no stream, this showing leaves the metrics file alone and the next one
    // tries again.
    if (metrics_ != nullptr) {
        if (FILE *text = metrics_->begin()) {
            format_srt_stats_metrics(text, record, metrics_->device(), !final);
            metrics_->publish();
        }
    }
}

// Takes the record once per showing, so that the JSON, the text and the metrics printed from it
// agree. It must run before them, as they do no sampling of their own.
void SrtStatsSection::update(bool final) {
    record_ = view_.current(connection_);
    final_ = final;
}

// The trailing comma means that another member has to follow in the same object.
void SrtStatsSection::json_members(FILE *out) const {
    format_srt_stats_members(out, record_);
    fputc(',', out);
}

void SrtStatsSection::metrics(FILE *out, const char *device) const {
    format_srt_stats_metrics(out, record_, device, !final_);
}

void SrtStatsSection::text(FILE *out) const {
    format_srt_stats_text(out, record_);
}
