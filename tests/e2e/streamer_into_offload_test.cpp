// tsstreamer with FEC and simulated loss into tsfeed's driver offload: the
// simulated driver rebuilds the dropped frames from row and column FEC, and
// the device receives the stream the streamer meant to send.
#include "board.h"
#include "process.h"
#include "stream_oracle.h"
#include "temp_dir.h"
#include "ts_generator.h"
#include "udp.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

struct Shape {
    const char *matrix; // -F L:D
    const char *skew;
    const char *drop_percent;
};

class StreamerIntoOffload : public BoardTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(StreamerIntoOffload, DroppedFramesAreRebuilt) {
    const Shape shape = GetParam();
    TsGeneratorConfig config;
    config.packet_count = 7 * 1000 - 5; // and the 5 inserted: 1000 whole frames
    const std::vector<uint8_t> file = generate_ts(config);
    write_file(state.file("sample.ts"), std::string(file.begin(), file.end()));
    const uint16_t port = free_udp_port();

    Process tsfeed(under_boardsim(board.dir(), {},
                                  {TSFEED_PATH, "-h", "1", "-F", "2", "-r", std::to_string(port)}));
    ASSERT_TRUE(board.wait_for_offload(5s));
    const RunResult streamer =
        run({TSSTREAMER_PATH, "-f", state.file("sample.ts"), "-p", std::to_string(port), "-b", "40",
             "-F", shape.matrix, "-s", shape.skew, "-e", shape.drop_percent},
            {}, 60s);
    ASSERT_EQ(streamer.exit_status, 0) << streamer.err;

    OracleOptions options;
    options.bandwidth_mbps = 40;
    const std::vector<Packet> frames = expected_frames(expected_packets(file, options), 7);
    size_t expected_bytes = 0;
    for (const Packet &frame : frames)
        expected_bytes += frame.size();
    // A loss the driver cannot repair is given up after its hold time (1 s at most).
    board.wait_for_capture(expected_bytes, 6s);
    usleep(1200000);
    // The final display shows the last poll's values: let one poll (every 2 s)
    // see the end of the stream first.
    usleep(2100000);
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    ASSERT_EQ(result.exit_status, 0) << result.err;

    const unsigned recovered = display_counter(result.out, "AV-Data Packets recovered");
    const unsigned lost = display_counter(result.out, "AV-Data Packets lost");
    EXPECT_GT(recovered, 0u) << "with " << shape.drop_percent << "% of frames dropped";
    EXPECT_EQ(display_counter(result.out, "FEC column"),
              static_cast<unsigned>(std::stoi(shape.matrix)));
    // The capture is the stream in order; a frame may be missing only where the
    // driver says it lost one (a drop the FEC matrix could not cover).
    const std::string capture = board.capture();
    size_t at = 0, skipped = 0;
    for (const Packet &frame : frames) {
        const std::string bytes(frame.begin(), frame.end());
        if (capture.compare(at, bytes.size(), bytes) == 0)
            at += bytes.size();
        else if (at > 0)
            ++skipped;
        // A frame dropped before the first one the driver receives cannot be
        // known to be missing: the stream starts, for the driver, after it.
    }
    EXPECT_EQ(at, capture.size()) << "the capture holds something that was never sent";
    EXPECT_EQ(skipped, lost);
    // Only drops that meet in a row and in a column stay lost: few of them.
    EXPECT_LT(lost, recovered);
}

void PrintTo(const Shape &shape, std::ostream *out) {
    *out << "-F " << shape.matrix << " -s " << shape.skew << " -e " << shape.drop_percent;
}

std::string shape_name(const ::testing::TestParamInfo<Shape> &info) {
    std::string name = std::string("L") + info.param.matrix + "_skew" + info.param.skew;
    name.replace(name.find(':'), 1, "_D");
    return name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, StreamerIntoOffload,
                         ::testing::Values(Shape{"10:5", "0", "2"}, Shape{"4:4", "1", "3"},
                                           Shape{"5:10", "2", "2"}, Shape{"1:4", "0", "2"}),
                         shape_name);

} // namespace
