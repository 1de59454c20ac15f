// --stats=json of tsfeed and tsmonitor under the board simulator: every line
// of standard output is one JSON object whose counters are the driver's.
#include "board.h"
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Parses every line; fails the test on a line that is not one JSON object.
std::vector<json> parse_lines(const std::string &out) {
    std::vector<json> objects;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const json object = json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object()) << "not a JSON object: " << line;
        objects.push_back(object);
    }
    EXPECT_FALSE(out.empty() || out.back() != '\n') << "output does not end with a line";
    return objects;
}

// What every run must show: polls, then exactly one final object, on a
// monotonic clock that never goes back, each with the given counter names.
void expect_well_formed(const std::vector<json> &objects,
                        const std::map<std::string, std::vector<std::string>> &channels) {
    ASSERT_GE(objects.size(), 2u);
    double last_time = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
        const json &o = objects[i];
        EXPECT_EQ(o.at("final").get<bool>(), i + 1 == objects.size()) << i;
        const double time = o.at("monotonic").get<double>();
        EXPECT_GE(time, last_time) << i;
        last_time = time;
        for (const char *key : {"word0", "word1", "word2", "word3"})
            EXPECT_TRUE(o.at("global").at(key).is_number_unsigned()) << key;
        for (const char *key : {"locked", "crc_errors", "ts_packet_size", "ts_packets_per_frame",
                                "max_xmit_queue_length", "fec_columns", "fec_rows"})
            EXPECT_TRUE(o.at(key).is_number_unsigned()) << key;
        EXPECT_EQ(o.at("channels").size(), channels.size());
        EXPECT_EQ(o.at("bitrates_mbps").size(), channels.size());
        for (const auto &[label, names] : channels) {
            EXPECT_EQ(o.at("channels").at(label).size(), names.size()) << label;
            for (const std::string &name : names)
                EXPECT_TRUE(o.at("channels").at(label).at(name).is_number_unsigned())
                    << label << " " << name;
            EXPECT_GE(o.at("bitrates_mbps").at(label).get<double>(), 0.0);
        }
    }
}

const std::vector<std::string> MEDIA = {
    "bytes",      "dropped",   "dropped_events", "dropped_maxburst", "bad_rtp_header", "reordered",
    "duplicated", "recovered", "lost",           "overrun"};
const std::vector<std::string> FEC = {
    "bytes",          "dropped",     "dropped_events", "dropped_maxburst", "bad_rtp_header",
    "bad_fec_header", "bad_fec_row", "bad_fec_col",    "bad_fec_offset"};

} // namespace

class StatsJson : public BoardTest {};

// 40 RTP frames of 7 packets with 3 of them lost and one bad header; the
// final object carries the driver's counts, and its global words count the
// datagrams and the bytes it wrote to the device.
TEST_F(StatsJson, TsfeedOffloadReportsTheDriverCountersAsJsonLines) {
    UdpSender sender;
    const uint16_t port = free_udp_port();
    Process tsfeed(under_boardsim(
        board.dir(), {},
        {TSFEED_PATH, "--stats=json", "-h", "1", "-F", "2", "-r", std::to_string(port)}));
    ASSERT_TRUE(tsfeed.wait_for_output("\"final\":false", 5s)); // sockets handed over

    const std::vector<uint8_t> payload = [] {
        std::vector<uint8_t> p(7 * 188, 0x11);
        for (size_t i = 0; i < p.size(); i += 188)
            p[i] = 0x47;
        return p;
    }();
    const int frames = 40;
    const std::vector<int> lost = {10, 11, 30};
    size_t media_bytes = 0;
    for (int f = 0; f < frames; ++f) {
        if (std::find(lost.begin(), lost.end(), f) != lost.end())
            continue;
        const std::vector<uint8_t> datagram = rtp_packet(static_cast<uint16_t>(f), payload);
        sender.send(port, datagram);
        media_bytes += datagram.size();
    }
    sender.send(port, std::vector<uint8_t>(20, 0)); // version 0: a bad header
    media_bytes += 20;
    // The driver holds a gap open for its FEC a while before it gives the
    // frames up and writes on: wait for the poll after that.
    const size_t delivered = (frames - lost.size()) * payload.size();
    ASSERT_TRUE(tsfeed.wait_for_output("\"word1\":" + std::to_string(delivered) + ",", 15s));
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");

    const std::vector<json> objects = parse_lines(result.out);
    expect_well_formed(objects, {{"AV-Data", MEDIA}, {"FEC1", FEC}, {"FEC2", FEC}});
    const json &last = objects.back();
    const json &media = last["channels"]["AV-Data"];
    EXPECT_EQ(media["bytes"], media_bytes);
    EXPECT_EQ(media["dropped"], lost.size());
    EXPECT_EQ(media["dropped_events"], 2u);
    EXPECT_EQ(media["dropped_maxburst"], 2u);
    EXPECT_EQ(media["bad_rtp_header"], 1u);
    EXPECT_EQ(last["locked"], 1u);
    EXPECT_EQ(last["ts_packet_size"], 188u);
    EXPECT_EQ(last["ts_packets_per_frame"], 7u);
    EXPECT_EQ(last["global"]["word0"], frames - lost.size() + 1);
    EXPECT_EQ(board.capture().size(), delivered);
    EXPECT_EQ(last["global"]["word1"], delivered);
    // Nothing arrived after that poll: the final object, read again at the
    // stop, shows the same counters and no traffic since.
    EXPECT_EQ(last["channels"], objects[objects.size() - 2]["channels"]);
    EXPECT_EQ(last["bitrates_mbps"]["AV-Data"], 0.0);
    bool saw_traffic = false;
    for (const json &o : objects)
        saw_traffic = saw_traffic || o["bitrates_mbps"]["AV-Data"].get<double>() > 0.0;
    EXPECT_TRUE(saw_traffic);
}

// The monitor's stream reaches a receiver on 127.0.0.1; its byte counter in
// the JSON is what went out, and the default display stays off the output.
TEST_F(StatsJson, TsmonitorReportsTheMonitorCountersAsJsonLines) {
    const uint16_t port = free_udp_port();
    Process tsmonitor(under_boardsim(board.dir(), {},
                                     {TSMONITOR_PATH, "--stats=json", "-m", "127.0.0.1", "-s",
                                      std::to_string(port), "-h", "3"}));
    ASSERT_TRUE(tsmonitor.wait_for_output("\"final\":false", 5s));
    ASSERT_TRUE(tsmonitor.wait_for_output_matching(std::regex("\"monitor_bytes\":[1-9]"), 10s));
    tsmonitor.signal(SIGINT);
    const RunResult result = tsmonitor.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.find('\b'), std::string::npos);

    const std::vector<json> objects = parse_lines(result.out);
    expect_well_formed(
        objects, {{"AV-MON", {"monitor_bytes", "dropped", "dropped_overflow", "dropped_short"}}});
    const json &last = objects.back();
    EXPECT_GT(last["channels"]["AV-MON"]["monitor_bytes"].get<uint32_t>(), 0u);
    // The monitor sends on until the stop, and the final object reads it then.
    EXPECT_GE(last["channels"]["AV-MON"]["monitor_bytes"].get<uint32_t>(),
              objects[objects.size() - 2]["channels"]["AV-MON"]["monitor_bytes"].get<uint32_t>());
    // The simulated monitor counts each frame it sends in its first global word.
    EXPECT_GT(last["global"]["word0"].get<uint32_t>(), 0u);
    EXPECT_EQ(last["global"]["word0"].get<uint32_t>() * 1316u,
              last["channels"]["AV-MON"]["monitor_bytes"].get<uint32_t>() +
                  last["channels"]["AV-MON"]["dropped"].get<uint32_t>() * 1316u);
}

// Traffic that arrives after the last poll is in the final object: it reads
// the driver at the stop, so it counts everything the capture holds.
TEST_F(StatsJson, FinalObjectCountsEverythingTheCaptureHolds) {
    UdpSender sender;
    const uint16_t port = free_udp_port();
    Process tsfeed(under_boardsim(
        board.dir(), {}, {TSFEED_PATH, "--stats=json", "-h", "1", "-r", std::to_string(port)}));
    // The first poll follows the hand-over at once; the next comes 2 s later.
    ASSERT_TRUE(tsfeed.wait_for_output("\"final\":false", 5s));
    std::vector<uint8_t> payload(7 * 188, 0x22);
    for (size_t i = 0; i < payload.size(); i += 188)
        payload[i] = 0x47;
    const int frames = 20;
    for (int f = 0; f < frames; ++f)
        sender.send(port, rtp_packet(static_cast<uint16_t>(f), payload));
    const size_t delivered = frames * payload.size();
    ASSERT_TRUE(board.wait_for_capture(delivered, 1s));
    ASSERT_EQ(board.capture().size(), delivered);
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    EXPECT_EQ(result.exit_status, 0);

    const std::vector<json> objects = parse_lines(result.out);
    ASSERT_GE(objects.size(), 2u);
    const json &last = objects.back();
    EXPECT_TRUE(last["final"].get<bool>());
    EXPECT_EQ(last["global"]["word1"], delivered);
    EXPECT_EQ(last["channels"]["AV-Data"]["bytes"], frames * (payload.size() + 12));
}
