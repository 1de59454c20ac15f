// The stream-health counters as the display, the JSON object and the
// metrics file show them.
#include "ts_health_format.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace {

// Collects what a formatter writes to a FILE in an in-memory stream, so that the tests can compare
// whole outputs as strings.
template <typename Format> std::string formatted(Format &&format) {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    format(out);
    // text and size are only sure to describe the output after a flush or close. The buffer then
    // belongs to the caller, who frees it once it is copied.
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

// Two faults, a rate, and two PIDs with packets: the PAT and video.
std::unique_ptr<TsHealthCounters> unhealthy() {
    // make_unique value-initializes the counters, and the tests rely on whatever is not set below
    // reading as zero.
    auto counters = std::make_unique<TsHealthCounters>();
    counters->cc_error = 3;
    counters->crc_error = 1;
    counters->ts_rate_bps = 15040000;
    counters->pids[0] = {30, 15040, 0};
    counters->pids[0x101] = {5000, 2000000, 3};
    return counters;
}

// Only the stream's own indicators make lines: the 3 cc_errors noted for PID 0x101 add none, the
// rate does not show, and packets alone still give OK.
TEST(TsHealthFormat, TextHasALinePerIndicatorThatIsNotZero) {
    const auto counters = unhealthy();
    EXPECT_EQ(formatted([&](FILE *out) { format_ts_health_text(out, *counters); }),
              "stream health: cc_error = 3\nstream health: crc_error = 1\n");
    const auto healthy = std::make_unique<TsHealthCounters>();
    healthy->pids[0].packets = 99;
    EXPECT_EQ(formatted([&](FILE *out) { format_ts_health_text(out, *healthy); }),
              "stream health: OK\n");
}

TEST(TsHealthFormat, JsonHasEveryIndicatorTheRateAndThePidsThatHadPackets) {
    const auto counters = unhealthy();
    const std::string text = formatted([&](FILE *out) { format_ts_health_json(out, *counters); });
    // The exact text pins the key order and the lack of spaces. PIDs are decimal keys, so 0x101
    // appears as 257, and PIDs without packets are left out.
    EXPECT_EQ(text, "{\"sync_loss\":0,\"sync_byte_error\":0,\"pat_error\":0,\"cc_error\":3,"
                    "\"pmt_error\":0,\"pid_error\":0,\"transport_error\":0,\"crc_error\":1,"
                    "\"pcr_repetition_error\":0,\"pcr_discontinuity_error\":0,\"pts_error\":0,"
                    "\"cat_error\":0,\"ts_rate_bps\":15040000,\"pids\":{"
                    "\"0\":{\"packets\":30,\"rate_bps\":15040,\"cc_error\":0},"
                    "\"257\":{\"packets\":5000,\"rate_bps\":2000000,\"cc_error\":3}}}");
    // parse throws on malformed text, so this also shows that a JSON reader accepts the output;
    // the set then compares the top-level keys whatever their order.
    const nlohmann::json parsed = nlohmann::json::parse(text);
    std::set<std::string> keys;
    for (const auto &item : parsed.items())
        keys.insert(item.key());
    const std::set<std::string> expected = {"sync_loss",
                                            "sync_byte_error",
                                            "pat_error",
                                            "cc_error",
                                            "pmt_error",
                                            "pid_error",
                                            "transport_error",
                                            "crc_error",
                                            "pcr_repetition_error",
                                            "pcr_discontinuity_error",
                                            "pts_error",
                                            "cat_error",
                                            "ts_rate_bps",
                                            "pids"};
    EXPECT_EQ(keys, expected);
    // Without packets, pids must still be there as an empty object. Were the key missing,
    // operator[] would yield null, which does not equal an empty object.
    const auto nothing = std::make_unique<TsHealthCounters>();
    EXPECT_EQ(nlohmann::json::parse(
                  formatted([&](FILE *out) { format_ts_health_json(out, *nothing); }))["pids"],
              nlohmann::json::object());
}

TEST(TsHealthFormat, MetricsAreOneFamilyWithIndicatorAndPriorityLabels) {
    const auto counters = unhealthy();
    std::string expected =
        "# HELP tsfeed_ts_health_errors_total Transport stream health indicators (ETSI TR 101 "
        "290), each counted where it occurs.\n"
        "# TYPE tsfeed_ts_health_errors_total counter\n";
    // Each row is indicator, priority, value, in the order the formatter must write them.
    // Indicators at zero get a line too.
    const char *lines[][3] = {
        {"sync_loss", "1", "0"},
        {"sync_byte_error", "1", "0"},
        {"pat_error", "1", "0"},
        {"cc_error", "1", "3"},
        {"pmt_error", "1", "0"},
        {"pid_error", "1", "0"},
        {"transport_error", "2", "0"},
        {"crc_error", "2", "1"},
        {"pcr_repetition_error", "2", "0"},
        {"pcr_discontinuity_error", "2", "0"},
        {"pts_error", "2", "0"},
        {"cat_error", "2", "0"},
    };
    // The device is /dev/"ts"; its quotes must come out escaped with a backslash inside the label
    // value.
    for (const auto &line : lines)
        expected += std::string("tsfeed_ts_health_errors_total{device=\"/dev/\\\"ts\\\"\","
                                "indicator=\"") +
                    line[0] + "\",priority=\"" + line[1] + "\"} " + line[2] + "\n";
    expected += "# HELP tsfeed_ts_rate_bits_per_second The transport stream's rate over the last "
                "second of stream time.\n"
                "# TYPE tsfeed_ts_rate_bits_per_second gauge\n"
                "tsfeed_ts_rate_bits_per_second{device=\"/dev/\\\"ts\\\"\"} 15040000\n";
    EXPECT_EQ(formatted([&](FILE *out) {
                  format_ts_health_metrics(out, "tsfeed", "/dev/\"ts\"", *counters);
              }),
              expected);
}

TEST(TsHealthFormat, MetricsWithoutADevice) {
    const auto counters = unhealthy();
    const std::string text = formatted(
        [&](FILE *out) { format_ts_health_metrics(out, "tsmonitor", nullptr, *counters); });
    // The newline in front ties the match to the start of a line, and the one behind keeps 3 from
    // matching the start of a longer number.
    EXPECT_NE(text.find("\ntsmonitor_ts_health_errors_total{indicator=\"cc_error\",priority=\"1\"} "
                        "3\n"),
              std::string::npos);
    EXPECT_NE(text.find("\ntsmonitor_ts_rate_bits_per_second 15040000\n"), std::string::npos);
    // A null device drops the label altogether instead of leaving it empty; with no label left,
    // the rate line has no braces either.
    EXPECT_EQ(text.find("device"), std::string::npos);
}

} // namespace
