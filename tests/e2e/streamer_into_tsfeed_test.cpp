// tsstreamer into the real tsfeed under the board simulator: what the device
// receives is the stream the streamer meant to send, byte for byte.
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

class StreamerIntoTsfeed : public BoardTest {};

TEST_F(StreamerIntoTsfeed, RtpReceiveCapturesTheWholeStream) {
    TsGeneratorConfig config;
    config.packet_count = 2000;
    const std::vector<uint8_t> file = generate_ts(config);
    write_file(state.file("sample.ts"), std::string(file.begin(), file.end()));
    const uint16_t port = free_udp_port();

    Process tsfeed(under_boardsim(board.dir(), {}, {TSFEED_PATH, "-r", std::to_string(port)}));
    ASSERT_TRUE(wait_until_bound(port, 5s));
    const RunResult streamer = run(
        {TSSTREAMER_PATH, "-f", state.file("sample.ts"), "-p", std::to_string(port), "-b", "40"},
        {}, 60s);
    ASSERT_EQ(streamer.exit_status, 0) << streamer.err;

    OracleOptions options;
    options.bandwidth_mbps = 40;
    std::string expected;
    for (const Packet &frame : expected_frames(expected_packets(file, options), 7))
        expected.append(frame.begin(), frame.end());
    board.wait_for_capture(expected.size(), 8s);
    // The loop sees SIGINT after the next datagram: a stray one ends it.
    tsfeed.signal(SIGINT);
    usleep(100000);
    UdpSender().send(port, {1, 2, 3});
    const RunResult result = tsfeed.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.err.find(" - LOCKED\n"), std::string::npos);
    EXPECT_EQ(result.err.find("lost"), std::string::npos) << result.err;
    EXPECT_EQ(board.capture(), expected);
}
