// The analysing modes' report: the JSON object with two paths and without,
// and with an input's section, and the metrics text, parsed back.
#include "feed_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// Runs a formatter that writes to a FILE and returns its output as a string, by way of a stream in
// memory.
std::string formatted(void (*format)(FILE *, const FeedReport &), const FeedReport &report) {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    format(out, report);
    // Closing flushes the stream and settles text and size; neither may be relied on before this.
    // The buffer then belongs to the caller, hence the free below.
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

// Gives the JSON formatter the signature that formatted() expects.
void json_of(FILE *out, const FeedReport &report) {
    format_feed_json(out, report);
}
// Fixes the metric prefix and the device label that the expected samples contain.
void metrics_of(FILE *out, const FeedReport &report) {
    format_feed_metrics(out, "tsfeed", "/dev/tsdma0", report);
}

// One report is formatted twice: first with no paths and no packet seen, then with two paths,
// merged counters and the final flag. The report holds only pointers to the counters, so these
// must outlive it.
TEST(FeedReport, JsonLineWithAndWithoutPaths) {
    TsHealthCounters health;
    health.cc_error = 3;
    health.pids[256].packets = 10;
    FeedReport report;
    report.monotonic = 12.5;
    report.health = &health;
    report.bytes = 1880;
    report.packet_size = 188;
    std::string line = formatted(json_of, report);
    ASSERT_EQ(line.back(), '\n');
    nlohmann::json object = nlohmann::json::parse(line);
    // With no time since the last packet, the member is null rather than a number that could pass
    // for a real delay.
    EXPECT_TRUE(object["seconds_since_last_packet"].is_null());
    EXPECT_FALSE(object["input_present"].get<bool>());
    EXPECT_FALSE(object.contains("paths"));
    EXPECT_EQ(object["ts_health"]["cc_error"], 3);
    EXPECT_EQ(object["ts_health"]["pids"]["256"]["packets"], 10);

    PathStats paths[2] = {{5004, {}, 0}, {5006, {}, 2}};
    paths[0].counters.received = 7;
    MergedCounters merged;
    merged.lost = 1;
    report.paths = paths;
    report.merged = &merged;
    // 250000000 ns is a quarter of a second: 0.25 in JSON and 0.250 in the metrics.
    report.since_last_ns = 250000000;
    report.input_present = true;
    report.final = true;
    object = nlohmann::json::parse(formatted(json_of, report));
    EXPECT_DOUBLE_EQ(object["seconds_since_last_packet"].get<double>(), 0.25);
    EXPECT_EQ(object["paths"][0]["received"], 7);
    EXPECT_EQ(object["paths"][1]["port"], 5006);
    EXPECT_EQ(object["paths"][1]["other_senders"], 2);
    EXPECT_EQ(object["merged"]["lost"], 1);
    EXPECT_TRUE(object["final"].get<bool>());

    const std::string metrics = formatted(metrics_of, report);
    // A final report counts as no longer running, hence the 0. Path labels start at 1, so the
    // first array entry is path 1.
    for (const char *sample :
         {"tsfeed_running{device=\"/dev/tsdma0\"} 0\n",
          "tsfeed_input_present{device=\"/dev/tsdma0\"} 1\n",
          "tsfeed_seconds_since_last_packet{device=\"/dev/tsdma0\"} 0.250\n",
          "tsfeed_path_received_datagrams_total{device=\"/dev/tsdma0\",path=\"1\"} 7\n",
          "tsfeed_merged_lost_datagrams_total{device=\"/dev/tsdma0\"} 1\n",
          "tsfeed_ts_health_errors_total{device=\"/dev/tsdma0\",indicator=\"cc_error\","
          "priority=\"1\"} 3\n"})
        EXPECT_NE(metrics.find(sample), std::string::npos) << sample << metrics;
}

// What an input adds (the SRT counters): its members in the one object,
// before the health, and its family in the same text.
class CountingSection final : public ReportSection {
  public:
    // Remembers the flag, as the formatting methods are const and run later.
    void update(bool final) override { final_ = final; }
    void json_members(FILE *out) const override {
        // The trailing comma is the section's duty, since the health member follows in the same
        // object.
        fprintf(out, "\"input\":{\"final\":%s},", final_ ? "true" : "false");
    }
    void metrics(FILE *out, const char *device) const override {
        fprintf(out, "tsfeed_input_things{device=\"%s\"} 4\n", device);
    }
    void text(FILE *) const override {}

  private:
    bool final_ = false;
};

TEST(FeedReport, ASectionGoesIntoTheOneObjectAndTheSameMetrics) {
    TsHealthCounters health;
    health.pat_error = 1;
    CountingSection section;
    section.update(true);
    FeedReport report;
    report.health = &health;
    report.section = &section;
    const std::string line = formatted(json_of, report);
    // The only line break is the last character, so the report remains one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    const nlohmann::json object = nlohmann::json::parse(line);
    EXPECT_TRUE(object["input"]["final"].get<bool>());
    EXPECT_EQ(object["ts_health"]["pat_error"], 1);
    // Order is checked in the raw text, where the members stand as they were written.
    EXPECT_LT(line.find("\"input\""), line.find("\"ts_health\""));
    const std::string metrics = formatted(metrics_of, report);
    EXPECT_NE(metrics.find("tsfeed_input_things{device=\"/dev/tsdma0\"} 4\n"), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("indicator=\"pat_error\",priority=\"1\"} 1\n"), std::string::npos)
        << metrics;
}

} // namespace
