// tsfeed's stream-health analysis, end to end under the board simulator: a
// stream with faults made at known times, fed from a file and received over
// RTP, counts exactly those faults in the final JSON object and in the
// metrics file, and the device still takes the stream unchanged; so does the
// stream that tsstreamer sends over SRT, whose counters share the showings;
// clean streams (ffmpeg's, and what tsstreamer sends) count nothing.
#include "board.h"
#include "faulty_stream.h"
#include "process.h"
#include "stream_oracle.h"
#include "temp_dir.h"
#include "third_party.h"
#include "udp.h"

#include <atomic>
#include <cstdlib>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::vector<json> json_lines(const std::string &out) {
    std::vector<json> objects;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        json object = json::parse(line, nullptr, false);
        EXPECT_FALSE(object.is_discarded()) << "not a JSON line: " << line;
        objects.push_back(std::move(object));
    }
    return objects;
}

// The indicators that counted, by name.
std::map<std::string, uint64_t> counted(const json &health) {
    std::map<std::string, uint64_t> result;
    for (const char *name : {"sync_loss", "sync_byte_error", "pat_error", "cc_error", "pmt_error",
                             "pid_error", "transport_error", "crc_error", "pcr_repetition_error",
                             "pcr_discontinuity_error", "pts_error", "cat_error"}) {
        EXPECT_TRUE(health.contains(name)) << name;
        if (health.value(name, 0u) != 0)
            result[name] = health.value(name, 0u);
    }
    return result;
}

// The same from the metrics file's family.
std::map<std::string, uint64_t> counted_in_metrics(const std::string &text) {
    std::map<std::string, uint64_t> result;
    std::istringstream lines(text);
    const std::string family = "tsfeed_ts_health_errors_total{";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(family, 0) != 0)
            continue;
        const size_t name_at = line.find("indicator=\"") + 11;
        const std::string name = line.substr(name_at, line.find('"', name_at) - name_at);
        const char priority = line[line.find("priority=\"") + 10];
        EXPECT_TRUE(priority == '1' || priority == '2') << line;
        const uint64_t value = std::stoull(line.substr(line.rfind(' ') + 1));
        if (value != 0)
            result[name] = value;
    }
    return result;
}

// The final object: the last line, and only it marked final.
json final_object(const RunResult &result) {
    const std::vector<json> objects = json_lines(result.out);
    if (objects.empty()) {
        ADD_FAILURE() << "no JSON line: " << result.out << result.err;
        return json::object();
    }
    for (size_t i = 0; i + 1 < objects.size(); ++i)
        EXPECT_FALSE(objects[i].value("final", true));
    EXPECT_TRUE(objects.back().value("final", false));
    return objects.back();
}

class TsHealthOnBoard : public BoardTest {
  protected:
    void SetUp() override { ASSERT_EQ(mkdir(metrics_dir.c_str(), 0755), 0); }
    std::string write_stream(const std::vector<uint8_t> &bytes, const std::string &name) {
        const std::string path = state.file(name);
        write_file(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
    std::string metrics_dir = state.file("metrics");
    std::string metrics_path = metrics_dir + "/tsfeed.prom";
};

TEST_F(TsHealthOnBoard, AFileFeedCountsExactlyTheInjectedFaults) {
    for (const size_t size : {size_t{188}, size_t{204}}) {
        faulty_stream::Stream stream(6.0, size);
        stream.inject_all();
        const std::string path = write_stream(stream.bytes(), "faults.ts");
        const RunResult result = run(board.argv(
            TSFEED_PATH, {"--stats=json", "--metrics-file=" + metrics_path, "-f", path}));
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const json last = final_object(result);
        EXPECT_EQ(counted(last["ts_health"]), faulty_stream::EXPECTED) << size;
        EXPECT_EQ(last["ts_health"]["pids"]["257"]["cc_error"], 1) << size;
        EXPECT_EQ(last["packet_size"], size);
        EXPECT_EQ(last["bytes"], stream.bytes().size());
        EXPECT_EQ(counted_in_metrics(read_file(metrics_path)), faulty_stream::EXPECTED) << size;
        // The analysis looks; what the device takes is the file as it was.
        EXPECT_EQ(board.capture(), std::string(stream.bytes().begin(), stream.bytes().end()));
        // The first occurrence of each in the system log, once.
        const std::string log = read_file(board.file("syslog.log"));
        for (const auto &[name, count] : faulty_stream::EXPECTED) {
            const std::string line = "warning stream health: " + name + " began";
            const size_t at = log.find(line);
            EXPECT_NE(at, std::string::npos) << name << "\n" << log;
            EXPECT_EQ(log.find(line, at + 1), std::string::npos) << name << "\n" << log;
        }
        unlink(board.file("tsdma0.out").c_str());
        unlink(board.file("syslog.log").c_str());
    }
}

// Without a device or the FPGA: no simulator at all, and the same counts;
// the text display says them, one line each.
TEST_F(TsHealthOnBoard, AnalyzeOnlyNeedsNoBoard) {
    faulty_stream::Stream stream(6.0, 188);
    stream.inject_all();
    const std::string path = write_stream(stream.bytes(), "faults.ts");
    const RunResult json_run = run({TSFEED_PATH, "--analyze-only", "--stats=json", "-f", path});
    ASSERT_EQ(json_run.exit_status, 0) << json_run.err;
    EXPECT_EQ(counted(final_object(json_run)["ts_health"]), faulty_stream::EXPECTED);
    const RunResult text_run = run({TSFEED_PATH, "--analyze-only", "-f", path});
    ASSERT_EQ(text_run.exit_status, 0) << text_run.err;
    // In the order of TR 101 290's table.
    EXPECT_EQ(text_run.out, "stream health: sync_byte_error = 1\n"
                            "stream health: pat_error = 1\n"
                            "stream health: cc_error = 1\n"
                            "stream health: transport_error = 1\n"
                            "stream health: crc_error = 1\n"
                            "stream health: pcr_repetition_error = 1\n"
                            "stream health: pcr_discontinuity_error = 1\n");
    EXPECT_EQ(text_run.err, "");
    EXPECT_FALSE(file_exists(board.file("events.log")));
}

// What the analysis's options refuse, before anything opens.
TEST_F(TsHealthOnBoard, RefusedOptionsOpenNothing) {
    const std::string analyze = "--analyze-only: give a file (-f) or a port to receive on (-s, "
                                "-r), without -h\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--analyze-only", "-h", "1", "-r", "5004"}, analyze},
        {{"--analyze-only"}, analyze},
        {{"--pid-timeout=0", "-f", "in.ts"},
         "--pid-timeout 0: give milliseconds from 1 to 60000\n"},
        {{"--pcr-interval", "40ms", "-r", "5004"},
         "--pcr-interval 40ms: give milliseconds from 1 to 60000\n"},
        {{"--pcr-interval=60001", "-f", "in.ts"},
         "--pcr-interval 60001: give milliseconds from 1 to 60000\n"},
    };
    for (const auto &c : cases) {
        const RunResult result = run(board.argv(TSFEED_PATH, c.args));
        EXPECT_EQ(result.exit_status, 1) << c.args[0];
        EXPECT_EQ(result.err, c.err) << c.args[0];
        EXPECT_EQ(result.out, "") << c.args[0];
        EXPECT_FALSE(file_exists(board.file("events.log"))) << c.args[0];
    }
}

// Sends `bytes` as RTP frames of 7 packets at the stream's own rate, each at
// its time; `sent` counts the frames gone.
void send_paced(std::vector<uint16_t> ports, const std::vector<uint8_t> &bytes,
                std::atomic<size_t> &sent) {
    constexpr size_t FRAME = 7 * 188;
    const int64_t frame_ns =
        static_cast<int64_t>(FRAME * 8 * 1e9 / (faulty_stream::RATE_MBPS * 1e6));
    UdpSender sender;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (size_t at = 0, frame = 0; at + FRAME <= bytes.size(); at += FRAME, ++frame) {
        const int64_t due =
            start.tv_sec * 1000000000LL + start.tv_nsec + static_cast<int64_t>(frame) * frame_ns;
        const timespec wake{static_cast<time_t>(due / 1000000000),
                            static_cast<long>(due % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
        const std::vector<uint8_t> datagram =
            rtp_packet(static_cast<uint16_t>(frame),
                       std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                            bytes.begin() + static_cast<long>(at + FRAME)));
        for (const uint16_t port : ports)
            sender.send(port, datagram);
        sent = frame + 1;
    }
}

// Over RTP the stream's times are the datagrams' arrivals: the sender keeps
// the stream's pace. The stop comes in the clean last second. With two
// paths, each datagram comes on both: the analysis sees the merged stream,
// once, and every object says what each path brought.
class TsHealthOverRtp : public TsHealthOnBoard, public testing::WithParamInterface<int> {};

TEST_P(TsHealthOverRtp, CountsExactlyTheInjectedFaults) {
    faulty_stream::Stream stream(6.5, 188);
    stream.inject_all();
    const uint16_t port = free_udp_port();
    const uint16_t second_port = static_cast<uint16_t>(port + 2);
    std::vector<std::string> args = {"--stats=json", "--metrics-file=" + metrics_path, "-r",
                                     std::to_string(port)};
    std::vector<uint16_t> ports = {port};
    if (GetParam() == 2) {
        args.push_back("--second-port=" + std::to_string(second_port));
        ports.push_back(second_port);
    }
    // 0: one path without a device, and without the simulator at all.
    if (GetParam() == 0)
        args.insert(args.begin(), "--analyze-only");
    Process tsfeed(GetParam() == 0 ? [&] {
        args.insert(args.begin(), TSFEED_PATH);
        return args;
    }()
                                   : board.argv(TSFEED_PATH, args));
    for (const uint16_t each : ports)
        ASSERT_TRUE(wait_until_bound(each, 5s));
    std::atomic<size_t> sent{0};
    std::thread sender(send_paced, ports, std::cref(stream.bytes()), std::ref(sent));
    const size_t frames = stream.bytes().size() / (7 * 188);
    // Past 5.5 s of the stream, every fault has been received.
    for (int wait = 0; wait < 1000 && sent < frames * 55 / 65; ++wait)
        usleep(10000);
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    sender.join();
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::vector<json> objects = json_lines(result.out);
    // Every 2 s while the stream flows, then the final one.
    EXPECT_GE(objects.size(), 3u) << result.out;
    const json last = final_object(result);
    EXPECT_EQ(counted(last["ts_health"]), faulty_stream::EXPECTED) << result.out;
    EXPECT_EQ(counted_in_metrics(read_file(metrics_path)), faulty_stream::EXPECTED);
    EXPECT_TRUE(last["input_present"].get<bool>());
    EXPECT_LT(last["seconds_since_last_packet"].get<double>(), 1.0);
    // The bitrate meter keeps off the JSON lines.
    EXPECT_EQ(result.out.find('\b'), std::string::npos);
    if (GetParam() == 0) {
        EXPECT_GE(last["bytes"].get<size_t>(), stream.bytes().size() * 5 / 7);
        EXPECT_FALSE(file_exists(board.dir()));
        return;
    }
    // What the device took is the stream from its start, unchanged.
    const std::string capture = board.capture();
    EXPECT_EQ(last["bytes"], capture.size());
    EXPECT_GE(capture.size(), stream.bytes().size() * 5 / 7);
    EXPECT_EQ(capture, std::string(stream.bytes().begin(),
                                   stream.bytes().begin() + static_cast<long>(capture.size())));
    if (GetParam() == 2) {
        for (const json &object : objects)
            EXPECT_EQ(object["paths"].size(), 2u);
        // The stop comes while the stream flows: the copy sent to the second
        // port just after the last one taken from the first may come too late.
        const auto first = last["paths"][0]["received"].get<long>();
        const auto second = last["paths"][1]["received"].get<long>();
        EXPECT_LE(std::abs(first - second), 1) << first << " " << second;
        EXPECT_EQ(last["merged"]["delivered"], capture.size() / (7 * 188));
        EXPECT_EQ(last["merged"]["lost"], 0);
    }
}

// Over SRT the stream's times are the messages' delivery, which keeps the
// sender's pace: tsstreamer sends the faulty stream at its rate, all but the
// bad sync byte, for it refuses a file with one. Every object
// holds the SRT counters and the health, one object per showing; the stop
// comes in the clean last second, while the peer is connected.
TEST_F(TsHealthOnBoard, SrtCountsExactlyTheInjectedFaultsBesideItsCounters) {
    faulty_stream::Stream stream(6.5, 188);
    stream.inject_all();
    stream.packet(stream.first_of(TSGEN_PCR_PID, 4.0))[0] = TS_SYNC_BYTE;
    std::map<std::string, uint64_t> expected = faulty_stream::EXPECTED;
    ASSERT_EQ(expected.erase("sync_byte_error"), 1u);
    const std::string path = write_stream(stream.bytes(), "faults.ts");
    const uint16_t port = free_udp_port();
    Process tsfeed(board.argv(TSFEED_PATH, {"--srt=srt://:" + std::to_string(port), "--stats=json",
                                            "--metrics-file=" + metrics_path}));
    ASSERT_TRUE(wait_until_bound(port, 10s));
    Process streamer({TSSTREAMER_PATH, "-f", path, "-b", std::to_string(faulty_stream::RATE_MBPS),
                      "--srt=srt://127.0.0.1:" + std::to_string(port)});
    // Past 5.5 s of the stream, every fault has been written.
    const bool taken = board.wait_for_capture(stream.bytes().size() * 55 / 65, 30s);
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    streamer.signal(SIGINT);
    const RunResult sent = streamer.finish(10s);
    EXPECT_TRUE(taken) << sent.err << result.err;
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::vector<json> objects = json_lines(result.out);
    EXPECT_GE(objects.size(), 3u) << result.out;
    for (const json &object : objects) {
        EXPECT_TRUE(object.contains("srt")) << object;
        EXPECT_TRUE(object.contains("ts_health")) << object;
    }
    const json last = final_object(result);
    EXPECT_EQ(counted(last["ts_health"]), expected) << result.out;
    EXPECT_EQ(last["srt"]["state"], "connected") << result.out;
    EXPECT_EQ(last["srt"]["pktRcvDrop"], 0) << result.out;
    const std::string capture = board.capture();
    EXPECT_EQ(last["bytes"], capture.size());
    EXPECT_GE(last["srt"]["pktRecv"].get<size_t>(), capture.size() / (7 * 188));
    EXPECT_TRUE(last["input_present"].get<bool>());
    const std::string metrics = read_file(metrics_path);
    EXPECT_EQ(counted_in_metrics(metrics), expected) << metrics;
    EXPECT_NE(metrics.find("tsfeed_srt_running{device=\"/dev/tsdma0\"} 0\n"), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("tsfeed_running{device=\"/dev/tsdma0\"} 0\n"), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("tsfeed_srt_received_packets_total{"), std::string::npos) << metrics;
}

std::string receive_name(const testing::TestParamInfo<int> &info) {
    const char *const names[] = {"AnalyzeOnly", "OnePath", "TwoPaths"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Paths, TsHealthOverRtp, testing::Values(0, 1, 2), receive_name);

TEST_F(TsHealthOnBoard, ACleanFfmpegStreamCountsNothing) {
    REQUIRE_TOOLS("ffmpeg");
    const std::string path = state.file("ffmpeg.ts");
    const RunResult made =
        run(third_party::words("ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "
                               "testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=1000 -t 3 "
                               "-threads 1 -c:v mpeg2video -g 12 -q:v 4 -c:a mp2 -f mpegts " +
                               path),
            {}, 60s);
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const RunResult result = run({TSFEED_PATH, "--analyze-only", "--stats=json", "-f", path});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const json last = final_object(result);
    EXPECT_EQ(counted(last["ts_health"]), (std::map<std::string, uint64_t>{})) << result.out;
    // Video, audio, PAT, PMT and SDT all seen.
    EXPECT_GE(last["ts_health"]["pids"].size(), 5u) << result.out;
}

// tsstreamer marks the first packet of each PID discontinuous (or sends an
// adaptation-only packet so marked before it), again on every pass of a
// loop, where the PCR steps back: the receive and its capture both count
// nothing, and the capture is what tsexpect says tsstreamer sends. The stop
// comes while the stream flows, as on a board.
TEST_F(TsHealthOnBoard, TsstreamersOutputCountsNothing) {
    faulty_stream::Stream stream(1.5, 188);
    const std::string path = write_stream(stream.bytes(), "clean.ts");
    const uint16_t port = free_udp_port();
    Process tsfeed(board.argv(TSFEED_PATH, {"--stats=json", "-r", std::to_string(port)}));
    ASSERT_TRUE(wait_until_bound(port, 5s));
    Process streamer({TSSTREAMER_PATH, "-l", "-f", path, "-p", std::to_string(port), "--pcr"});
    // Two and a half passes.
    board.wait_for_capture(stream.bytes().size() * 5 / 2, 10s);
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    streamer.signal(SIGINT);
    streamer.finish(10s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    OracleOptions options;
    options.passes = 10;
    std::string wanted;
    for (const Packet &frame :
         expected_frames(expected_packets(stream.bytes(), options), 7, LastFrame::held))
        wanted.append(frame.begin(), frame.end());
    const std::string capture = board.capture();
    ASSERT_GE(capture.size(), stream.bytes().size() * 5 / 2);
    ASSERT_EQ(capture, wanted.substr(0, capture.size()));
    EXPECT_EQ(counted(final_object(result)["ts_health"]), (std::map<std::string, uint64_t>{}))
        << result.out;
    const RunResult analysed =
        run({TSFEED_PATH, "--analyze-only", "--stats=json", "-f", board.file("tsdma0.out")});
    EXPECT_EQ(counted(final_object(analysed)["ts_health"]), (std::map<std::string, uint64_t>{}))
        << analysed.out;
}

// ffmpeg's own continuity check beside ours, on the ffmpeg stream with one
// video packet lost and, elsewhere, one video packet sent twice: ffmpeg says
// "Continuity check failed" for both, for it does not allow the one repeat
// that ISO/IEC 13818-1 allows; we count the loss only.
TEST_F(TsHealthOnBoard, FfmpegsContinuityCheckAgrees) {
    REQUIRE_TOOLS("ffmpeg");
    const std::string path = state.file("ffmpeg.ts");
    const RunResult made =
        run(third_party::words("ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "
                               "testsrc=size=320x240:rate=25 -t 2 -threads 1 -c:v mpeg2video -g 12 "
                               "-q:v 4 -f mpegts " +
                               path),
            {}, 60s);
    ASSERT_EQ(made.exit_status, 0) << made.err;
    std::string bytes = read_file(path);
    const auto video_packets = [&bytes] {
        std::vector<size_t> at;
        for (size_t i = 0; i + 188 <= bytes.size(); i += 188) {
            const auto *p = reinterpret_cast<const uint8_t *>(bytes.data() + i);
            if (ts_pid(p) == 0x100 && !ts_has_adaptation(p) && !ts_payload_unit_start(p))
                at.push_back(i);
        }
        return at;
    };
    std::vector<size_t> plain = video_packets();
    ASSERT_GT(plain.size(), 100u);
    bytes.erase(plain[plain.size() / 3], 188);
    plain = video_packets();
    const size_t twice = plain[plain.size() * 2 / 3];
    bytes.insert(twice + 188, bytes.substr(twice, 188));
    write_file(path, bytes);

    const RunResult ours = run({TSFEED_PATH, "--analyze-only", "--stats=json", "-f", path});
    const json health = final_object(ours)["ts_health"];
    EXPECT_EQ(health["cc_error"], 1);
    EXPECT_EQ(health["pids"]["256"]["cc_error"], 1);
    const RunResult theirs =
        run(third_party::words("ffmpeg -hide_banner -nostdin -v debug -i " + path + " -f null -"),
            {}, 60s);
    // Its probe reads the short file through before the demux proper, which
    // starts once the output is set up: the reports of that pass count.
    const std::string &log = theirs.err;
    const std::string report = "Continuity check failed for pid 256";
    size_t reports = 0;
    for (size_t at = log.find(report, log.find("Output #0")); at != std::string::npos;
         at = log.find(report, at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << theirs.err.substr(0, 2000);
    EXPECT_EQ(theirs.err.find("Continuity check failed for pid 257"), std::string::npos);
}

} // namespace
