// --stats=json of tsfeed and tsmonitor under the board simulator: every line
// of standard output is one JSON object whose counters are the driver's; and
// --metrics-file, whose values are those of the JSON.
#include "board.h"
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <thread>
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

// --metrics-file beside --stats=json: the file that a node exporter reads.
namespace {

// Every value of the file: "name{labels}" -> value.
std::map<std::string, std::string> metric_values(const std::string &text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t space = line.rfind(' ');
        EXPECT_NE(space, std::string::npos) << line;
        EXPECT_TRUE(values.emplace(line.substr(0, space), line.substr(space + 1)).second) << line;
    }
    return values;
}

// Why the format's own checker cannot run, or nullptr when it can: promtool
// where it is installed, else the parser of python3-prometheus-client.
const char *PYTHON = "/usr/bin/python3";
const char *missing_checker() {
    static const bool promtool = run({"/bin/sh", "-c", "command -v promtool"}).exit_status == 0;
    static const bool parser =
        run({PYTHON, "-c", "import prometheus_client.parser"}).exit_status == 0;
    if (promtool || parser)
        return nullptr;
    return "neither promtool (prometheus) nor python3-prometheus-client is installed";
}

// The checker's complaint about the file; empty when it passes.
std::string check_exposition(const std::string &path) {
    if (run({"/bin/sh", "-c", "command -v promtool"}).exit_status == 0) {
        const RunResult r = run({"/bin/sh", "-c", "promtool check metrics < \"$1\"", "sh", path});
        return r.exit_status == 0 ? "" : "promtool: " + r.out + r.err;
    }
    const RunResult r =
        run({PYTHON, "-c",
             "import sys\nfrom prometheus_client.parser import text_string_to_metric_families\n"
             "list(text_string_to_metric_families(open(sys.argv[1]).read()))\n",
             path});
    return r.exit_status == 0 ? "" : "prometheus_client: " + r.err;
}

// JSON member -> metric name after the program's prefix.
const std::map<std::string, std::string> METRIC_OF = {
    {"locked", "locked"},
    {"crc_errors", "crc_errors_total"},
    {"ts_packet_size", "ts_packet_size_bytes"},
    {"ts_packets_per_frame", "ts_packets_per_frame"},
    {"max_xmit_queue_length", "max_transmit_queue_length"},
    {"fec_columns", "fec_columns"},
    {"fec_rows", "fec_rows"},
    {"bytes", "received_bytes_total"},
    {"monitor_bytes", "sent_bytes_total"},
    {"dropped", "dropped_packets_total"},
    {"dropped_events", "drop_events_total"},
    {"dropped_maxburst", "dropped_max_burst_packets"},
    {"bad_rtp_header", "bad_rtp_header_packets_total"},
    {"reordered", "reordered_packets_total"},
    {"duplicated", "duplicated_packets_total"},
    {"recovered", "recovered_packets_total"},
    {"lost", "lost_packets_total"},
    {"overrun", "overrun_packets_total"},
    {"bad_fec_header", "bad_fec_header_packets_total"},
    {"bad_fec_row", "bad_fec_row_packets_total"},
    {"bad_fec_col", "bad_fec_column_packets_total"},
    {"bad_fec_offset", "bad_fec_offset_packets_total"},
    {"dropped_overflow", "overflow_dropped_packets_total"},
    {"dropped_short", "short_dropped_packets_total"},
};

// Every value of the JSON object is in the file under its metric name, and
// the file holds nothing else.
void expect_same_values(const json &object, const std::string &file_text, const std::string &prefix,
                        const std::string &device) {
    const std::map<std::string, std::string> values = metric_values(file_text);
    const std::string d = "{device=\"" + device + "\"";
    size_t expected = 0;
    const auto expect_value = [&](const std::string &key, const json &value) {
        ++expected;
        const auto found = values.find(prefix + "_" + key);
        ASSERT_NE(found, values.end()) << prefix + "_" + key;
        if (value.is_number_unsigned()) {
            EXPECT_EQ(found->second, std::to_string(value.get<uint64_t>())) << key;
        } else {
            // Mbit/s with 6 decimals against bytes/s with 3.
            EXPECT_NEAR(std::stod(found->second), value.get<double>() * 125000.0, 0.2) << key;
        }
    };
    expect_value("running" + d + "}", json(object.at("final").get<bool>() ? 0u : 1u));
    for (const auto &[word, value] : object.at("global").items())
        expect_value("driver_global_word" + d + ",word=\"" + word.substr(4) + "\"}", value);
    for (const auto &[name, value] : object.items())
        if (METRIC_OF.count(name) != 0)
            expect_value(METRIC_OF.at(name) + d + "}", value);
    for (const auto &[channel, counters] : object.at("channels").items())
        for (const auto &[name, value] : counters.items())
            expect_value(METRIC_OF.at(name) + d + ",channel=\"" + channel + "\"}", value);
    for (const auto &[channel, rate] : object.at("bitrates_mbps").items())
        expect_value("data_rate_bytes_per_second" + d + ",channel=\"" + channel + "\"}", rate);
    EXPECT_EQ(values.size(), expected) << file_text;
}

std::vector<std::string> directory_entries(const std::string &dir) {
    const RunResult r = run({"/bin/ls", "-A", dir});
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string name; std::getline(lines, name);)
        names.push_back(name);
    return names;
}

} // namespace

class MetricsFileOnBoard : public BoardTest {
  protected:
    void SetUp() override { ASSERT_EQ(mkdir(metrics_dir.c_str(), 0755), 0); }
    const std::string metrics_dir = state.file("metrics");
};

// The file is there from the first poll on, in the format its checker
// reads; at the stop it holds the final object's values, marked stopped,
// and nothing else is left in its directory.
TEST_F(MetricsFileOnBoard, TsfeedFileHoldsTheValuesOfTheFinalObject) {
    UdpSender sender;
    const uint16_t port = free_udp_port();
    const std::string path = metrics_dir + "/tsfeed.prom";
    Process tsfeed(under_boardsim(board.dir(), {},
                                  {TSFEED_PATH, "--stats=json", "--metrics-file=" + path, "-h", "1",
                                   "-F", "2", "-r", std::to_string(port)}));
    ASSERT_TRUE(wait_for_file_text(path, "tsfeed_running{device=\"/dev/tsdma0\"} 1\n", 5s));
    if (missing_checker() == nullptr) {
        EXPECT_EQ(check_exposition(path), "");
    }
    std::vector<uint8_t> payload(7 * 188, 0x33);
    for (size_t i = 0; i < payload.size(); i += 188)
        payload[i] = 0x47;
    const int frames = 12;
    for (int f = 0; f < frames; ++f)
        if (f != 5) // one lost: the drop counters move
            sender.send(port, rtp_packet(static_cast<uint16_t>(f), payload));
    sender.send(port, std::vector<uint8_t>(20, 0)); // a bad header
    sender.send(static_cast<uint16_t>(port + 2), std::vector<uint8_t>(30, 0));
    ASSERT_TRUE(tsfeed.wait_for_output("\"bad_rtp_header\":1", 10s));
    // The driver gives the lost frame up only once its repair window has
    // passed: on a busy machine that can be after the bad header is counted.
    ASSERT_TRUE(
        tsfeed.wait_for_output_matching(std::regex("\"AV-Data\":\\{[^}]*\"dropped\":[1-9]"), 10s));
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");

    const std::vector<json> objects = parse_lines(result.out);
    ASSERT_GE(objects.size(), 2u);
    const json &last = objects.back();
    ASSERT_TRUE(last["final"].get<bool>());
    EXPECT_GT(last["channels"]["FEC1"]["bytes"].get<uint32_t>(), 0u);
    EXPECT_GT(last["channels"]["AV-Data"]["dropped"].get<uint32_t>(), 0u);
    const std::string text = read_file(path);
    expect_same_values(last, text, "tsfeed", "/dev/tsdma0");
    EXPECT_NE(text.find("tsfeed_running{device=\"/dev/tsdma0\"} 0\n"), std::string::npos);
    EXPECT_EQ(directory_entries(metrics_dir), std::vector<std::string>{"tsfeed.prom"});
    if (missing_checker() != nullptr)
        GTEST_SKIP() << missing_checker();
    EXPECT_EQ(check_exposition(path), "");
}

TEST_F(MetricsFileOnBoard, TsmonitorFileHoldsTheValuesOfTheFinalObject) {
    const uint16_t port = free_udp_port();
    const std::string path = metrics_dir + "/monitor.prom";
    Process tsmonitor(under_boardsim(board.dir(), {},
                                     {TSMONITOR_PATH, "--metrics-file", path, "--stats=json", "-m",
                                      "127.0.0.1", "-s", std::to_string(port), "-h", "3"}));
    ASSERT_TRUE(tsmonitor.wait_for_output_matching(std::regex("\"monitor_bytes\":[1-9]"), 10s));
    ASSERT_TRUE(wait_for_file_text(path, "tsmonitor_running{device=\"/dev/tsdma2\"} 1\n", 5s));
    tsmonitor.signal(SIGINT);
    const RunResult result = tsmonitor.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const std::vector<json> objects = parse_lines(result.out);
    ASSERT_GE(objects.size(), 2u);
    expect_same_values(objects.back(), read_file(path), "tsmonitor", "/dev/tsdma2");
    EXPECT_EQ(directory_entries(metrics_dir), std::vector<std::string>{"monitor.prom"});
    if (missing_checker() != nullptr)
        GTEST_SKIP() << missing_checker();
    EXPECT_EQ(check_exposition(path), "");
}

// The text display stays as it is; a file that cannot be written costs one
// warning, however many polls fail, and the stream goes on to a clean stop.
TEST_F(MetricsFileOnBoard, UnwritableFileWarnsOnceAndTheDisplayGoesOn) {
    const uint16_t port = free_udp_port();
    const std::string path = metrics_dir + "/missing/tsfeed.prom";
    Process tsfeed(under_boardsim(
        board.dir(), {},
        {TSFEED_PATH, "--metrics-file=" + path, "-h", "1", "-r", std::to_string(port)}));
    ASSERT_TRUE(tsfeed.wait_for_output("Cannot write the metrics file", 5s));
    // Two more polls and the final writing, all failing.
    std::this_thread::sleep_for(4500ms);
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err,
              "Cannot write the metrics file " + path + " (create): No such file or directory\n");
    EXPECT_NE(result.out.find("\nState = UNLOCKED\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("0.00   0.00   0.00   \b"), std::string::npos) << result.out;
    EXPECT_TRUE(directory_entries(metrics_dir).empty());
}

// A directory that other users may write (here one like /tmp) is refused
// before the device, the board or a socket is opened.
TEST_F(MetricsFileOnBoard, ADirectoryOthersMayWriteIsRefusedBeforeAnythingOpens) {
    const std::string shared = state.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string path = shared + "/board.prom";
    const std::string port = std::to_string(free_udp_port());
    for (const std::vector<std::string> &argv :
         {std::vector<std::string>{TSFEED_PATH, "-h", "1", "-r", port, "--metrics-file=" + path},
          std::vector<std::string>{TSMONITOR_PATH, "--metrics-file", path, "-m", "127.0.0.1", "-s",
                                   port, "-h", "1"}}) {
        const RunResult result = run_on_board(board.dir(), "", argv, 10s);
        EXPECT_EQ(result.exit_status, 1) << argv[0];
        EXPECT_EQ(result.err, "--metrics-file " + path + ": directory " + shared +
                                  " may be written by other users (mode 1777), who could take "
                                  "the file's place: give a directory that only root or this "
                                  "user may write\n")
            << argv[0];
        EXPECT_EQ(result.out, "") << argv[0];
        EXPECT_EQ(board.events(), "") << argv[0];
    }
    EXPECT_EQ(board.capture(), "");
    EXPECT_FALSE(file_exists(path));
}

// The modes that analyse the stream keep the file as well: the file feed
// leaves it at its end, in the exposition format, with the stream's health
// (a sync byte missing), the input and running 0; and standard output
// stays the meter's. The test pattern, which feeds nothing, leaves none.
TEST_F(MetricsFileOnBoard, TheFileFeedKeepsItWithTheStreamsHealth) {
    const std::string path = metrics_dir + "/tsfeed.prom";
    const std::string source = state.file("source.ts");
    // Null packets, the fourth without its sync byte.
    std::string packets;
    for (int i = 0; i < 10; ++i)
        packets +=
            std::string(1, i == 3 ? '\x00' : '\x47') + "\x1f\xff\x10" + std::string(184, '\xff');
    const RunResult fed =
        run_on_board(board.dir(), "", {TSFEED_PATH, "--metrics-file=" + path, "-f", source}, 10s);
    EXPECT_EQ(fed.exit_status, 2) << fed.err; // no such file yet
    write_file(source, packets);
    const RunResult result = run_on_board(
        board.dir(), "", {TSFEED_PATH, "--metrics-file=" + path, "-M", "100", "-f", source}, 10s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "stream health: sync_byte_error = 1\n");
    EXPECT_EQ(board.capture(), packets);
    const std::map<std::string, std::string> values = metric_values(read_file(path));
    const std::string device = "{device=\"/dev/tsdma0\"";
    EXPECT_EQ(values.at("tsfeed_running" + device + "}"), "0");
    EXPECT_EQ(values.at("tsfeed_input_bytes_total" + device + "}"), "1880");
    EXPECT_EQ(values.at("tsfeed_ts_health_errors_total" + device +
                        ",indicator=\"sync_byte_error\",priority=\"1\"}"),
              "1");
    EXPECT_EQ(values.at("tsfeed_ts_health_errors_total" + device +
                        ",indicator=\"cc_error\",priority=\"1\"}"),
              "0");
    if (const char *missing = missing_checker())
        GTEST_SKIP() << missing;
    EXPECT_EQ(check_exposition(path), "");
}

TEST_F(MetricsFileOnBoard, TheTestPatternLeavesNone) {
    const std::string path = metrics_dir + "/tsfeed.prom";
    const RunResult result = run_on_board(
        board.dir(), "", {TSFEED_PATH, "--metrics-file=" + path, "-o", state.file("p.bin")}, 10s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_FALSE(file_exists(path));
}
