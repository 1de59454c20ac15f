// What tsfeed --srt shows of libsrt's counters: the JSON object under "srt"
// with libsrt's own names, the text line, and the metrics file's text.
#include "srt_stats.h"

#include <cstdio>
#include <map>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

namespace {

// Runs a formatter that writes to a FILE and returns what it wrote as a string. The stream is a
// memory buffer that open_memstream allocates and grows, and which the caller has to free.
template <typename Format> std::string formatted(Format format) {
    char *text = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&text, &length);
    format(out);
    // Closing flushes the stream and settles text and length, so the copy below has to come after
    // it.
    fclose(out);
    std::string result(text, length);
    free(text);
    return result;
}

SrtStatsRecord sample_record() {
    SrtStatsRecord r;
    r.state = "connected";
    r.peer = "192.0.2.9:40000";
    r.pktRecv = 114272;
    r.byteRecv = 155409920;
    r.pktRcvLoss = 4912;
    r.pktRcvRetrans = 5210;
    r.pktRcvDrop = 3;
    r.pktRcvUndecrypt = 2;
    // 20.125 and 20.5 are exact in binary, so the JSON comparison can ask for equality without a
    // tolerance.
    r.msRTT = 20.125;
    r.mbpsRecvRate = 20.5;
    r.msRcvTsbPdDelay = 300;
    r.msRcvBuf = 259;
    r.byteRcvBuf = 123456;
    return r;
}

TEST(SrtStats, JsonCarriesLibsrtsNamesUnderSrt) {
    const std::string line =
        formatted([](FILE *out) { format_srt_stats_json(out, sample_record(), 12.5, true); });
    ASSERT_EQ(line.back(), '\n');
    // The first newline is also the last character, so there is no other in between.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one object, one line";
    const auto object = nlohmann::json::parse(line);
    EXPECT_EQ(object["monotonic"], 12.5);
    EXPECT_EQ(object["final"], true);
    const auto &srt = object["srt"];
    const nlohmann::json expected = {
        {"state", "connected"},  {"peer", "192.0.2.9:40000"}, {"pktRecv", 114272},
        {"byteRecv", 155409920}, {"pktRcvLoss", 4912},        {"pktRcvRetrans", 5210},
        {"pktRcvDrop", 3},       {"pktRcvUndecrypt", 2},      {"msRTT", 20.125},
        {"mbpsRecvRate", 20.5},  {"msRcvTsbPdDelay", 300},    {"msRcvBuf", 259},
        {"byteRcvBuf", 123456},
    };
    // Compares whole objects: an extra key fails the test just as a missing or wrong one does.
    EXPECT_EQ(srt, expected);
}

TEST(SrtStats, TextLineSaysEveryCounter) {
    const std::string line =
        formatted([](FILE *out) { format_srt_stats_text(out, sample_record()); });
    // The text rounds where the JSON does not: an RTT of 20.125 ms shows as 20.1, and the rate of
    // 20.5 as 20.50.
    EXPECT_EQ(line, "SRT connected 192.0.2.9:40000: 114272 packets 155409920 bytes, lost 4912, "
                    "retransmitted 5210, dropped 3, undecryptable 2, RTT 20.1 ms, 20.50 Mbps, "
                    "latency 300 ms, buffer 259 ms\n");
    // A record left at its defaults reads as listening with nothing received. Searching backwards
    // from position 0 can match only at the start of the line.
    SrtStatsRecord waiting;
    EXPECT_EQ(formatted([&](FILE *out) {
                  format_srt_stats_text(out, waiting);
              }).rfind("SRT listening: 0 packets", 0),
              0u);
}

TEST(SrtStats, MetricsAreOneFamilyEachWithTheDeviceLabel) {
    const std::string text = formatted(
        [](FILE *out) { format_srt_stats_metrics(out, sample_record(), "/dev/tsdma0", false); });
    // regex_match needs the whole line to fit, so another label or anything after the value ends
    // in the failure branch.
    const std::regex sample_line("tsfeed_srt_([a-z_]+)\\{device=\"/dev/tsdma0\"\\} (\\S+)");
    std::istringstream lines(text);
    std::map<std::string, std::string> values;
    int help = 0, type = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (line.rfind("# HELP tsfeed_srt_", 0) == 0)
            ++help;
        else if (line.rfind("# TYPE tsfeed_srt_", 0) == 0)
            ++type;
        else if (std::regex_match(line, match, sample_line))
            values[match[1]] = match[2];
        else
            ADD_FAILURE() << "not a line of the text format: " << line;
    }
    // Checked before the lookups below, because operator[] adds an empty entry for a name that is
    // absent and would change the size.
    EXPECT_EQ(help, static_cast<int>(values.size()));
    EXPECT_EQ(type, static_cast<int>(values.size()));
    EXPECT_EQ(values["running"], "0");
    EXPECT_EQ(values["connected"], "1");
    EXPECT_EQ(values["received_packets_total"], "114272");
    EXPECT_EQ(values["lost_packets_total"], "4912");
    EXPECT_EQ(values["retransmitted_packets_total"], "5210");
    EXPECT_EQ(values["dropped_packets_total"], "3");
    EXPECT_EQ(values["undecryptable_packets_total"], "2");
    // Metrics use base units: 300 ms becomes 0.3 s, 20.125 ms becomes 0.020125 s, and 20.5 Mbps
    // becomes 20500000 bits per second.
    EXPECT_EQ(values["latency_seconds"], "0.3");
    EXPECT_EQ(values["rtt_seconds"], "0.020125");
    EXPECT_EQ(values["received_bytes_total"], "155409920");
    EXPECT_EQ(values["receive_rate_bits_per_second"], "20500000");
}

} // namespace
