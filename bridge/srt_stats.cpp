// libsrt's counters in the bridge's two statistics formats.
#include "srt_stats.h"

#include "clock.h"

void format_srt_stats_text(FILE *out, const SrtStatsRecord &r) {
    fprintf(out,
            "SRT %s%s%s: %lld packets %lld bytes, lost %lld, retransmitted %lld, dropped %lld, "
            "undecryptable %lld, RTT %.1f ms, %.2f Mbps, latency %d ms, buffer %d ms\n",
            r.state, r.peer[0] != '\0' ? " " : "", r.peer, r.pktRecv, r.byteRecv, r.pktRcvLoss,
            r.pktRcvRetrans, r.pktRcvDrop, r.pktRcvUndecrypt, r.msRTT, r.mbpsRecvRate,
            r.msRcvTsbPdDelay, r.msRcvBuf);
}

void format_srt_stats_json(FILE *out, const SrtStatsRecord &r, double monotonic, bool final) {
    fprintf(out,
            "{\"monotonic\":%.3f,\"final\":%s,\"srt\":{\"state\":\"%s\",\"peer\":\"%s\","
            "\"pktRecv\":%lld,\"byteRecv\":%lld,\"pktRcvLoss\":%lld,\"pktRcvRetrans\":%lld,"
            "\"pktRcvDrop\":%lld,\"pktRcvUndecrypt\":%lld,\"msRTT\":%.3f,\"mbpsRecvRate\":%.3f,"
            "\"msRcvTsbPdDelay\":%d,\"msRcvBuf\":%d,\"byteRcvBuf\":%d}}\n",
            monotonic, final ? "true" : "false", r.state, r.peer, r.pktRecv, r.byteRecv,
            r.pktRcvLoss, r.pktRcvRetrans, r.pktRcvDrop, r.pktRcvUndecrypt, r.msRTT, r.mbpsRecvRate,
            r.msRcvTsbPdDelay, r.msRcvBuf, r.byteRcvBuf);
}

void SrtStatsView::show(const SrtConnection &connection, bool final) {
    SrtStatsRecord record;
    const SRTSOCKET socket = connection.socket();
    SRT_TRACEBSTATS stats{};
    if (socket != SRT_INVALID_SOCK && srt_bstats(socket, &stats, 1) == 0) {
        // libsrt counts the retransmissions received only per interval.
        if (socket != counted_socket_)
            retransmitted_ = 0;
        counted_socket_ = socket;
        retransmitted_ += stats.pktRcvRetrans;
        record.state = "connected";
        record.peer = connection.peer_name();
        record.pktRecv = stats.pktRecvTotal;
        record.byteRecv = static_cast<long long>(stats.byteRecvTotal);
        record.pktRcvLoss = stats.pktRcvLossTotal;
        record.pktRcvRetrans = retransmitted_;
        record.pktRcvDrop = stats.pktRcvDropTotal;
        record.pktRcvUndecrypt = stats.pktRcvUndecryptTotal;
        record.msRTT = stats.msRTT;
        record.mbpsRecvRate = stats.mbpsRecvRate;
        record.msRcvTsbPdDelay = stats.msRcvTsbPdDelay;
        record.msRcvBuf = stats.msRcvBuf;
        record.byteRcvBuf = stats.byteRcvBuf;
    } else if (!connection.listening()) {
        record.state = "calling";
    }
    if (format_ == StatsFormat::json)
        format_srt_stats_json(out_, record, static_cast<double>(monotonic_ns()) / 1e9, final);
    else
        format_srt_stats_text(out_, record);
    fflush(out_);
}
