// Third-party SMPTE 2022-1 peers against our programs, all on 127.0.0.1:
// ffmpeg's and GStreamer's FEC senders through a seeded dropping relay into
// tsfeed's driver offload under the board simulator, and tsstreamer into
// GStreamer's FEC decoder, with and without a jitter buffer behind it. The
// tools are found on the PATH; a test is skipped only when one is missing.
#include "board.h"
#include "process.h"
#include "stream_oracle.h"
#include "temp_dir.h"
#include "ts_generator.h"
#include "udp.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

constexpr size_t TS = 188;
constexpr size_t RTP_HEADER = 12;
constexpr size_t FRAME_PAYLOAD = 7 * TS;
constexpr size_t RTP_FRAME = RTP_HEADER + FRAME_PAYLOAD;

// The caps GStreamer needs to take plain UDP as RTP.
const std::string MEDIA_CAPS =
    "application/x-rtp,media=video,clock-rate=90000,encoding-name=MP2T,payload=33";
const std::string FEC_CAPS = "application/x-rtp,clock-rate=90000,payload=96";

bool on_path(const std::string &tool) {
    const char *path = getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The first of `tools` that is not installed, or empty.
std::string missing_tool(std::initializer_list<const char *> tools) {
    for (const char *tool : tools)
        if (!on_path(tool))
            return tool;
    return {};
}

#define REQUIRE_TOOLS(...)                                                                         \
    if (const std::string missing = missing_tool({__VA_ARGS__}); !missing.empty())                 \
    GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh installs it)"

std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string word; stream >> word;)
        result.push_back(word);
    return result;
}

std::string port_text(uint16_t port, int step = 0) {
    return std::to_string(port + step);
}

// The seeded dropping relay, relaying the FEC ports unimpaired and recording
// the media payloads as they came, before any drop. It ends by itself once
// the sender has been quiet for a while.
std::unique_ptr<Process> start_relay(uint16_t in, uint16_t out, const std::string &record,
                                     const std::vector<std::string> &impairment) {
    std::vector<std::string> argv = {
        IMPAIR_RELAY_PATH, "--in",     port_text(in), "--out",       "127.0.0.1:" + port_text(out),
        "--fec",           "--record", record,        "--idle-exit", "1000",
        "--max-seconds",   "30"};
    argv.insert(argv.end(), impairment.begin(), impairment.end());
    auto relay = std::make_unique<Process>(argv);
    if (!wait_until_bound(static_cast<uint16_t>(in + 4), 5s))
        ADD_FAILURE() << "the relay did not bind its ports";
    return relay;
}

// tsfeed handing the media and both FEC sockets to the simulated driver.
class BoardReceiver {
  public:
    BoardReceiver(const SimulatedBoard &board, uint16_t port, bool fec)
        : board_(board),
          tsfeed_(under_boardsim(
              board.dir(), {},
              fec ? std::vector<std::string>{TSFEED_PATH, "-h", "1", "-F", "2", "-r",
                                             port_text(port)}
                  : std::vector<std::string>{TSFEED_PATH, "-h", "1", "-r", port_text(port)})) {
        ready_ = board.wait_for_offload(5s);
    }
    bool ready() const { return ready_; }
    // Waits (bounded) until the capture has `bytes`, lets one statistics poll
    // see the end, and stops tsfeed.
    RunResult stop(size_t bytes) {
        board_.wait_for_capture(bytes, 6s);
        usleep(2100000); // the displays come every 2 s; a gap is given up within 1 s
        tsfeed_.signal(SIGINT);
        return tsfeed_.finish(10s);
    }
    std::string capture() const { return board_.capture(); }

  private:
    const SimulatedBoard &board_;
    Process tsfeed_;
    bool ready_ = false;
};

// A sender of the field, writing media to `port` and FEC to port + 2 and + 4.
struct ThirdPartySender {
    const char *name;
    const char *tool;
    int columns, rows; // 0: no FEC
};

// A 1-second MPEG-2 video test stream in a transport stream, paced in real
// time by the sender.
const char *const FFMPEG_SOURCE = "-f lavfi -i testsrc=size=640x480:rate=25 -t 1 -threads 1 "
                                  "-c:v mpeg2video -g 1 -q:v 2";

std::vector<std::string> sender_command(const ThirdPartySender &sender, uint16_t port,
                                        const TempDir &dir) {
    const std::string address = "127.0.0.1";
    if (std::string(sender.tool) == "ffmpeg") {
        std::string command = std::string("ffmpeg -hide_banner -nostdin -loglevel error -re ") +
                              FFMPEG_SOURCE + " -f rtp_mpegts";
        if (sender.columns > 0)
            command += " -fec prompeg=l=" + std::to_string(sender.columns) +
                       ":d=" + std::to_string(sender.rows);
        return words(command + " rtp://" + address + ":" + port_text(port));
    }
    // GStreamer paces a file by its clock references; ffmpeg makes the file.
    const std::string file = dir.file("source.ts");
    if (!file_exists(file)) {
        const RunResult made =
            run(words(std::string("ffmpeg -hide_banner -nostdin -loglevel error -y ") +
                      FFMPEG_SOURCE + " -f mpegts " + file),
                {}, 60s);
        EXPECT_EQ(made.exit_status, 0) << made.err;
    }
    // The FEC sinks must not wait to preroll: their pads appear only with
    // the first FEC packet. fec_0 carries the columns, fec_1 the rows.
    return words(
        "gst-launch-1.0 -q filesrc location=" + file +
        " ! tsparse set-timestamps=true ! rtpmp2tpay ssrc=0 ! rtpst2022-1-fecenc"
        " columns=" +
        std::to_string(sender.columns) + " rows=" + std::to_string(sender.rows) +
        " name=enc ! udpsink host=" + address + " port=" + port_text(port) +
        " enc.fec_0 ! udpsink async=false host=" + address + " port=" + port_text(port, 2) +
        " enc.fec_1 ! udpsink async=false host=" + address + " port=" + port_text(port, 4));
}

class ThirdPartySenderTest : public BoardTest,
                             public ::testing::WithParamInterface<ThirdPartySender> {};

// Every 37th media datagram is dropped on the way; the driver must rebuild
// each one, and the device must receive exactly what the sender sent.
TEST_P(ThirdPartySenderTest, DriverOffloadRepairsEveryDrop) {
    const ThirdPartySender sender = GetParam();
    REQUIRE_TOOLS(sender.tool, "ffmpeg");
    const uint16_t board_port = free_udp_port();
    BoardReceiver feed(board, board_port, true);
    ASSERT_TRUE(feed.ready());
    const uint16_t relay_port = free_udp_port();
    const std::vector<std::string> command = sender_command(sender, relay_port, state);
    auto relay = start_relay(relay_port, board_port, state.file("sent.ts"), {"--drop-every", "37"});

    const RunResult sent = run(command, {}, 30s);
    ASSERT_EQ(sent.exit_status, 0) << sent.err;
    const RunResult relayed = relay->finish(10s);
    ASSERT_EQ(relayed.exit_status, 0) << relayed.err;
    const std::string expected = read_file(state.file("sent.ts"));
    const size_t datagrams_hint = expected.size() / FRAME_PAYLOAD;
    ASSERT_GT(datagrams_hint, 37u * 5) << "too short a stream to drop from";

    const RunResult result = feed.stop(expected.size());
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const unsigned dropped = display_counter(result.out, "AV-Data Packets dropped");
    EXPECT_GE(dropped, 5u);
    EXPECT_EQ(display_counter(result.out, "AV-Data Packets recovered"), dropped);
    EXPECT_EQ(display_counter(result.out, "AV-Data Packets lost"), 0u);
    EXPECT_EQ(display_counter(result.out, "FEC column"), static_cast<unsigned>(sender.columns));
    EXPECT_EQ(display_counter(result.out, "FEC row"), static_cast<unsigned>(sender.rows));
    for (const char *bad : {"FEC1 Bad FEC header", "FEC2 Bad FEC header", "FEC1 Bad FEC Offset (L)",
                            "FEC2 Bad FEC Col (L)"})
        EXPECT_EQ(display_counter(result.out, bad), 0u) << bad;
    const std::string capture = feed.capture();
    EXPECT_EQ(capture.size(), expected.size());
    EXPECT_TRUE(capture == expected) << "the capture differs from what the sender sent";
}

std::string sender_name(const ::testing::TestParamInfo<ThirdPartySender> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ThirdPartySenderTest,
    ::testing::Values(ThirdPartySender{"ffmpeg_prompeg_5x5", "ffmpeg", 5, 5},
                      ThirdPartySender{"ffmpeg_prompeg_10x10", "ffmpeg", 10, 10},
                      ThirdPartySender{"gstreamer_fecenc_5x5", "gst-launch-1.0", 5, 5}),
    sender_name);

// Without FEC the same drops must show: the control that proves the test can
// fail.
class ThirdPartySenderControl : public BoardTest {};

TEST_F(ThirdPartySenderControl, WithoutFecTheDropsAreLost) {
    REQUIRE_TOOLS("ffmpeg");
    const uint16_t board_port = free_udp_port();
    BoardReceiver feed(board, board_port, false);
    ASSERT_TRUE(feed.ready());
    const uint16_t relay_port = free_udp_port();
    auto relay = start_relay(relay_port, board_port, state.file("sent.ts"), {"--drop-every", "37"});
    const RunResult sent =
        run(sender_command({"ffmpeg", "ffmpeg", 0, 0}, relay_port, state), {}, 30s);
    ASSERT_EQ(sent.exit_status, 0) << sent.err;
    ASSERT_EQ(relay->finish(10s).exit_status, 0);
    const std::string expected = read_file(state.file("sent.ts"));
    const size_t drops = expected.size() / FRAME_PAYLOAD / 37;

    const RunResult result = feed.stop(expected.size() - drops * FRAME_PAYLOAD);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_GE(display_counter(result.out, "AV-Data Packets lost"), 5u);
    EXPECT_EQ(display_counter(result.out, "AV-Data Packets recovered"), 0u);
    EXPECT_LT(feed.capture().size(), expected.size());
}

// --- tsstreamer into GStreamer's decoder ---

using Frames = std::vector<Packet>;

Frames stream_frames(const std::vector<uint8_t> &file) {
    OracleOptions options;
    options.bandwidth_mbps = 10;
    return expected_frames(expected_packets(file, options), 7);
}

// A GStreamer UDP source. Its socket buffer holds the whole stream, so that a
// receiver held up on a loaded machine catches up instead of losing data.
std::string udp_source(uint16_t port, const std::string &caps) {
    return " udpsrc port=" + port_text(port) + " buffer-size=8388608 caps=" + caps;
}

// Bytes waiting in the receive queues of the UDP sockets bound to `port`.
size_t queued_bytes(uint16_t port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the column titles
    size_t queued = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const size_t port_at = local.find(':');
        const size_t rx_at = queues.find(':');
        if (port_at == std::string::npos || rx_at == std::string::npos ||
            std::stoul(local.substr(port_at + 1), nullptr, 16) != port)
            continue;
        queued += std::stoul(queues.substr(rx_at + 1), nullptr, 16);
    }
    return queued;
}

// GStreamer receiving media and both FEC streams into the decoder, writing
// what the decoder puts out, and a copy of the media as it arrived.
class GstDecoder {
  public:
    GstDecoder(const TempDir &dir, uint16_t port, const std::string &after_decoder)
        : gst_(words("gst-launch-1.0 -e" + udp_source(port, MEDIA_CAPS) +
                     " ! tee name=arrived ! queue ! rtpst2022-1-fecdec name=dec" + after_decoder +
                     " ! filesink location=" + dir.file("decoded") +
                     " arrived. ! queue ! filesink location=" + dir.file("arrived.rtp") +
                     udp_source(static_cast<uint16_t>(port + 2), FEC_CAPS) + " ! dec.fec_0" +
                     udp_source(static_cast<uint16_t>(port + 4), FEC_CAPS) + " ! dec.fec_1")),
          dir_(dir), port_(port) {
        // Bound is not enough: until the pipeline plays, datagrams pile up in
        // the socket buffer, which holds only a few hundred.
        ready_ = gst_.wait_for_output("New clock", 10s) && wait_until_bound(port, 5s) &&
                 wait_until_bound(static_cast<uint16_t>(port + 4), 5s);
    }
    bool ready() const { return ready_; }
    // Ends the pipeline with an end of stream, so that every buffer is written.
    RunResult stop() {
        // The end of stream stops the sources at once: on a loaded machine
        // they may still have datagrams to read.
        for (int quiet = 0, i = 0; quiet < 3 && i < 100; ++i) {
            usleep(100000);
            const size_t queued = queued_bytes(port_) +
                                  queued_bytes(static_cast<uint16_t>(port_ + 2)) +
                                  queued_bytes(static_cast<uint16_t>(port_ + 4));
            quiet = queued == 0 ? quiet + 1 : 0;
        }
        usleep(500000); // the jitter buffer holds packets for 200 ms
        gst_.signal(SIGINT);
        return gst_.finish(10s);
    }
    std::string decoded() const { return read_file(dir_.file("decoded")); }
    std::string arrived() const { return read_file(dir_.file("arrived.rtp")); }

  private:
    Process gst_;
    const TempDir &dir_;
    uint16_t port_;
    bool ready_ = false;
};

uint16_t sequence_of(const std::string &rtp, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(rtp[at + 2]) << 8 |
                                 static_cast<uint8_t>(rtp[at + 3]));
}

// RTP packets of whole frames, written back to back, by frame index: the
// first arrival is frame `first_index`, the others follow by sequence number.
// The decoder puts rebuilt packets out late and sometimes twice; each must
// hold the frame of its number.
std::map<long, std::string> frames_by_index(const std::string &rtp, uint16_t first_sequence,
                                            long first_index) {
    std::map<long, std::string> frames;
    EXPECT_EQ(rtp.size() % RTP_FRAME, 0u);
    for (size_t at = 0; at + RTP_FRAME <= rtp.size(); at += RTP_FRAME) {
        const auto distance = static_cast<int16_t>(sequence_of(rtp, at) - first_sequence);
        const std::string payload = rtp.substr(at + RTP_HEADER, FRAME_PAYLOAD);
        const auto [slot, fresh] = frames.emplace(first_index + distance, payload);
        EXPECT_TRUE(fresh || slot->second == payload) << "two payloads for one sequence number";
    }
    return frames;
}

struct DecoderRun {
    Frames frames;                       // what tsstreamer meant to send
    std::map<long, std::string> arrived; // by frame index
    std::map<long, std::string> decoded;
};

// Plays a generated file with `options` into the decoder.
DecoderRun play_into_decoder(const std::vector<std::string> &options) {
    TempDir dir;
    TsGeneratorConfig config;
    config.packet_count = 7 * 1000 - 5; // and the 5 inserted: 1000 whole frames
    const std::vector<uint8_t> file = generate_ts(config);
    write_file(dir.file("sample.ts"), std::string(file.begin(), file.end()));
    DecoderRun outcome{stream_frames(file), {}, {}};
    const uint16_t port = free_udp_port();
    GstDecoder decoder(dir, port, "");
    EXPECT_TRUE(decoder.ready());
    std::vector<std::string> argv = {TSSTREAMER_PATH, "-f", dir.file("sample.ts"), "-p",
                                     port_text(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    const RunResult streamer = run(argv, {}, 30s);
    EXPECT_EQ(streamer.exit_status, 0) << streamer.err;
    const RunResult gst = decoder.stop();
    EXPECT_EQ(gst.exit_status, 0) << gst.err;

    const std::string arrived = decoder.arrived();
    if (arrived.size() < RTP_FRAME) {
        ADD_FAILURE() << "nothing arrived";
        return outcome;
    }
    // The first arrival tells which frame index goes with which number.
    const std::string first = arrived.substr(RTP_HEADER, FRAME_PAYLOAD);
    long first_index = 0;
    while (first_index < static_cast<long>(outcome.frames.size()) &&
           std::string(outcome.frames[first_index].begin(), outcome.frames[first_index].end()) !=
               first)
        ++first_index;
    const uint16_t first_sequence = sequence_of(arrived, 0);
    outcome.arrived = frames_by_index(arrived, first_sequence, first_index);
    outcome.decoded = frames_by_index(decoder.decoded(), first_sequence, first_index);
    return outcome;
}

std::string frame_text(const Frames &frames, long index) {
    return std::string(frames[static_cast<size_t>(index)].begin(),
                       frames[static_cast<size_t>(index)].end());
}

struct StreamerShape {
    int columns, rows, skew;
};

class TsstreamerIntoGstDecoderTest : public ::testing::TestWithParam<StreamerShape> {};

// The frames of `count` sent that row and column FEC can give back, found as a
// decoder does: a row or a column block that misses one frame rebuilds it,
// which may leave another with one missing, until nothing changes. Random
// drops can leave a rectangle (two rows, two columns) that nothing rebuilds.
// Column c starts c x skew rows late; a block counts once all of it was sent.
std::set<long> rebuildable(const StreamerShape &shape, long count,
                           const std::map<long, std::string> &arrived) {
    const long columns = shape.columns, rows = shape.rows;
    std::vector<std::vector<long>> blocks;
    for (long row = 0; (row + 1) * columns <= count; ++row) {
        std::vector<long> block;
        for (long column = 0; column < columns; ++column)
            block.push_back(row * columns + column);
        blocks.push_back(block);
    }
    for (long column = 0; column < columns; ++column)
        for (long first = column * shape.skew; (first + rows - 1) * columns + column < count;
             first += rows) {
            std::vector<long> block;
            for (long row = first; row < first + rows; ++row)
                block.push_back(row * columns + column);
            blocks.push_back(block);
        }
    std::set<long> missing, rebuilt;
    for (long index = 0; index < count; ++index)
        if (arrived.count(index) == 0)
            missing.insert(index);
    for (bool changed = true; changed;) {
        changed = false;
        for (const std::vector<long> &block : blocks) {
            const auto absent = std::count_if(
                block.begin(), block.end(), [&](long index) { return missing.count(index) != 0; });
            if (absent != 1)
                continue;
            const long index = *std::find_if(block.begin(), block.end(),
                                             [&](long at) { return missing.count(at) != 0; });
            missing.erase(index);
            rebuilt.insert(index);
            changed = true;
        }
    }
    return rebuilt;
}

// Frames of rows and column blocks that are complete: the first rows lack
// the columns that the skew holds back, the last ones those still open at the
// end. Inside, every drop of these runs can be rebuilt.
TEST_P(TsstreamerIntoGstDecoderTest, EveryDroppedFrameIsRebuilt) {
    REQUIRE_TOOLS("gst-launch-1.0");
    const StreamerShape shape = GetParam();
    const DecoderRun run =
        play_into_decoder({"-F", std::to_string(shape.columns) + ":" + std::to_string(shape.rows),
                           "-s", std::to_string(shape.skew), "-e", "3"});
    const long count = static_cast<long>(run.frames.size());
    const long body_begin = static_cast<long>(shape.skew) * (shape.columns - 1) * shape.columns;
    const long body_end = count - (shape.rows + 1) * shape.columns;
    const std::set<long> can_rebuild = rebuildable(shape, count, run.arrived);
    long dropped = 0, rebuilt = 0, beyond_fec = 0;
    for (long index = body_begin; index < body_end; ++index) {
        if (run.arrived.count(index) != 0)
            continue;
        ++dropped;
        if (can_rebuild.count(index) == 0) {
            ++beyond_fec;
            continue;
        }
        const auto decoded = run.decoded.find(index);
        if (decoded != run.decoded.end() && decoded->second == frame_text(run.frames, index))
            ++rebuilt;
        else
            ADD_FAILURE() << "frame " << index << " was not rebuilt";
    }
    EXPECT_GE(dropped, 5) << "too few drops to show anything";
    EXPECT_EQ(rebuilt, dropped - beyond_fec);
    for (const auto &[index, payload] : run.decoded) {
        ASSERT_TRUE(index >= 0 && index < count) << index;
        EXPECT_EQ(payload, frame_text(run.frames, index)) << "frame " << index;
    }
}

std::string streamer_shape_name(const ::testing::TestParamInfo<StreamerShape> &info) {
    return "L" + std::to_string(info.param.columns) + "_D" + std::to_string(info.param.rows) +
           "_skew" + std::to_string(info.param.skew);
}

INSTANTIATE_TEST_SUITE_P(Shapes, TsstreamerIntoGstDecoderTest,
                         ::testing::Values(StreamerShape{5, 5, 0}, StreamerShape{4, 6, 0},
                                           StreamerShape{5, 4, 2}),
                         streamer_shape_name);

TEST(TsstreamerIntoGstDecoderControl, WithoutFecTheDroppedFramesStayMissing) {
    REQUIRE_TOOLS("gst-launch-1.0");
    const DecoderRun run = play_into_decoder({"-e", "3"});
    EXPECT_LT(run.arrived.size() + 5, run.frames.size());
    std::vector<long> arrived, decoded;
    for (const auto &entry : run.arrived)
        arrived.push_back(entry.first);
    for (const auto &entry : run.decoded)
        decoded.push_back(entry.first);
    EXPECT_EQ(decoded, arrived);
}

// --- RTP timestamps through a receiver's jitter buffer ---

struct PlayedTs {
    std::string expected; // the TS packets tsstreamer meant to send
    std::string received; // what came out of the depayloader
    size_t frame_bytes = FRAME_PAYLOAD;
};

PlayedTs play_into_jitter_buffer(const std::vector<std::string> &options) {
    TempDir dir;
    TsGeneratorConfig config;
    config.packet_count = 7 * 1000 - 5; // and the 5 inserted: 1000 whole frames
    const std::vector<uint8_t> file = generate_ts(config);
    write_file(dir.file("sample.ts"), std::string(file.begin(), file.end()));
    PlayedTs played;
    for (const Packet &frame : stream_frames(file))
        played.expected.append(frame.begin(), frame.end());
    const uint16_t port = free_udp_port();
    GstDecoder decoder(dir, port, " ! rtpjitterbuffer ! rtpmp2tdepay");
    EXPECT_TRUE(decoder.ready());
    std::vector<std::string> argv = {TSSTREAMER_PATH, "-f", dir.file("sample.ts"), "-p",
                                     port_text(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    const RunResult streamer = run(argv, {}, 30s);
    EXPECT_EQ(streamer.exit_status, 0) << streamer.err;
    const RunResult gst = decoder.stop();
    EXPECT_EQ(gst.exit_status, 0) << gst.err;
    played.received = decoder.decoded();
    return played;
}

// The stream without its first and last (D + 1) x L frames, where a drop may
// lack a complete row or column.
std::string protected_middle(const std::string &stream, int columns, int rows) {
    const size_t margin = static_cast<size_t>((rows + 1) * columns) * FRAME_PAYLOAD;
    return stream.substr(margin, stream.size() - 2 * margin);
}

TEST(RtpTimestampsInterop, JitterBufferPlacesRebuiltFramesOnlyWithTimestamps) {
    REQUIRE_TOOLS("gst-launch-1.0");
    const std::vector<std::string> lossy = {"-F", "5:5", "-e", "3"};
    std::vector<std::string> stamped = lossy;
    stamped.push_back("--rtp-timestamps");

    // Every TS packet, discontinuity marks included, comes out in order.
    const PlayedTs with = play_into_jitter_buffer(stamped);
    EXPECT_NE(with.received.find(protected_middle(with.expected, 5, 5)), std::string::npos)
        << "received " << with.received.size() / TS << " of " << with.expected.size() / TS
        << " TS packets";
    EXPECT_LE(with.received.size(), with.expected.size());

    // With every timestamp 0 the rebuilt frames come too late for the buffer.
    const PlayedTs without = play_into_jitter_buffer(lossy);
    EXPECT_EQ(without.received.find(protected_middle(without.expected, 5, 5)), std::string::npos);
    EXPECT_LT(without.received.size(), without.expected.size());
}

TEST(RtpTimestampsInterop, WithoutLossTheJitterBufferPathIsComplete) {
    REQUIRE_TOOLS("gst-launch-1.0");
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--rtp-timestamps"},
          std::vector<std::string>{"--rtp-timestamps", "-F", "4:6"}}) {
        const PlayedTs played = play_into_jitter_buffer(options);
        EXPECT_TRUE(played.received == played.expected)
            << options.size() << " options: received " << played.received.size() / TS << " of "
            << played.expected.size() / TS << " TS packets";
    }
}

} // namespace
