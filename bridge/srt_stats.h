// What tsfeed --srt shows every two seconds and at the stop: the state of the
// connection and libsrt's receive counters, as a text line or as one JSON
// object under "srt" whose names are libsrt's own, so that engineers
// recognise them.
#pragma once

#include "bridge_settings.h"
#include "feed_report.h"
#include "metrics_file.h"
#include "srt_connection.h"

#include <cstdio>

// The counters of one showing, read from libsrt (or made by a test).
struct SrtStatsRecord {
    const char *state = "listening"; // listening, calling, connected, gone
    const char *peer = "";
    long long pktRecv = 0;
    long long byteRecv = 0;
    long long pktRcvLoss = 0;      // gaps seen
    long long pktRcvRetrans = 0;   // retransmissions received
    long long pktRcvDrop = 0;      // too late: the loss that goes on air
    long long pktRcvUndecrypt = 0; // wrong key
    double msRTT = 0;
    double mbpsRecvRate = 0;
    int msRcvTsbPdDelay = 0; // the negotiated latency
    int msRcvBuf = 0;        // what the receive buffer holds, in ms
    int byteRcvBuf = 0;
};

void format_srt_stats_text(FILE *out, const SrtStatsRecord &record);
void format_srt_stats_json(FILE *out, const SrtStatsRecord &record, double monotonic, bool final);
// The member "srt":{..} of either JSON object, without a comma.
void format_srt_stats_members(FILE *out, const SrtStatsRecord &record);
// The same values in the Prometheus text format (tsfeed_srt_*, labelled with
// `device`), for --metrics-file; tsfeed_srt_running is 0 in the last text.
void format_srt_stats_metrics(FILE *out, const SrtStatsRecord &record, const char *device,
                              bool running);

class SrtStatsView {
  public:
    static constexpr int64_t EVERY_NS = 2000000000;

    SrtStatsView(StatsFormat format, FILE *out, MetricsFile *metrics = nullptr)
        : format_(format), out_(out), metrics_(metrics) {}
    // Reads the connection's counters; false when there is no connection or
    // it has broken (the last counters stay).
    bool sample(const SrtConnection &connection);
    // Samples and shows the counters; a connection that broke shows those
    // of its last sample.
    void show(const SrtConnection &connection, bool final);
    // The counters to show now: sampled, or those a broken connection left.
    SrtStatsRecord current(const SrtConnection &connection);

  private:
    StatsFormat format_;
    FILE *out_;
    MetricsFile *metrics_;
    SRTSOCKET counted_socket_ = SRT_INVALID_SOCK;
    SrtStatsRecord last_;
    char last_peer_[64] = {};
};

// With the stream's analysis the counters are a section of its showings:
// one JSON object holding "srt" and "ts_health", one metrics file with both.
class SrtStatsSection final : public ReportSection {
  public:
    SrtStatsSection(SrtStatsView &view, const SrtConnection &connection)
        : view_(view), connection_(connection) {}
    void update(bool final) override;
    void json_members(FILE *out) const override;
    void metrics(FILE *out, const char *device) const override;
    void text(FILE *out) const override;

  private:
    SrtStatsView &view_;
    const SrtConnection &connection_;
    SrtStatsRecord record_;
    bool final_ = false;
};
