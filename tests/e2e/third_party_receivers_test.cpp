// tsstreamer against a third-party SMPTE 2022-1 receiver, all on 127.0.0.1:
// GStreamer's FEC decoder rebuilding the frames tsstreamer drops, and a
// jitter buffer behind it that places rebuilt frames by their RTP timestamps.
// GStreamer is found on the PATH; a test is skipped only when it is missing.
#include "process.h"
#include "stream_oracle.h"
#include "temp_dir.h"
#include "third_party.h"
#include "ts_generator.h"
#include "udp.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace testing_support;
using namespace third_party;
using namespace std::chrono_literals;

namespace {

// The caps GStreamer needs to take plain UDP as RTP.
const std::string MEDIA_CAPS =
    "application/x-rtp,media=video,clock-rate=90000,encoding-name=MP2T,payload=33";
const std::string FEC_CAPS = "application/x-rtp,clock-rate=90000,payload=96";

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
