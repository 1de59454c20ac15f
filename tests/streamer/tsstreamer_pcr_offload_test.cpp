// tsstreamer --pcr with FEC and simulated loss into tsfeed's driver offload
// under the board simulator: FEC and drops work as with a fixed rate, and the
// device receives the whole stream.
#include "pcr_stream.h"
#include "stream_oracle.h"
#include "udp.h"

#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

unsigned counter(const std::string &display, const std::string &name) {
    const std::regex line("\n" + name + " = ([0-9]+)\n");
    unsigned value = 0;
    for (auto it = std::sregex_iterator(display.begin(), display.end(), line);
         it != std::sregex_iterator(); ++it)
        value = static_cast<unsigned>(std::stoul((*it)[1]));
    return value;
}

} // namespace

TEST(TsstreamerPcrOffload, FecRebuildsTheDropsAndTheCaptureIsComplete) {
    PacedTsConfig config;
    config.seconds = 1.5;
    config.rate_mbps = 10.0;
    const PacedFile file(config);
    TempDir state;
    const uint16_t port = free_udp_port();
    Process tsfeed(under_boardsim(state.file("board"), {},
                                  {TSFEED_PATH, "-h", "1", "-F", "2", "-r", std::to_string(port)}));
    ASSERT_TRUE(wait_for_file_text(state.file("board/events.log"), "SET_SOCKET enable=1", 5s));
    const RunResult streamer = run({TSSTREAMER_PATH, "-f", file.path, "-p", std::to_string(port),
                                    "--pcr", "-F", "10:10", "-e", "1"},
                                   {}, 30s);
    ASSERT_EQ(streamer.exit_status, 0) << streamer.err;

    const std::vector<Packet> frames = expected_frames(expected_packets(file.bytes, {}), 7);
    size_t expected_bytes = 0;
    for (const Packet &frame : frames)
        expected_bytes += frame.size();
    for (int i = 0; i < 300 && read_file(state.file("board/tsdma0.out")).size() < expected_bytes;
         ++i)
        usleep(10000);
    // A loss the driver cannot repair is given up after its hold time (1 s at
    // most); one poll of the statistics (every 2 s) then sees the end.
    usleep(3300000);
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    ASSERT_EQ(result.exit_status, 0) << result.err;

    const unsigned recovered = counter(result.out, "AV-Data Packets recovered");
    const unsigned lost = counter(result.out, "AV-Data Packets lost");
    EXPECT_GT(recovered, 0u);
    const std::string capture = read_file(state.file("board/tsdma0.out"));
    // A frame may be missing only where the driver says it lost one. Drops
    // before the first frame it receives, or after the last (the end of the
    // stream leaves its last row without FEC), cannot be known to be missing.
    size_t at = 0, skipped = 0, pending = 0;
    for (const Packet &frame : frames) {
        const std::string bytes(frame.begin(), frame.end());
        if (capture.compare(at, bytes.size(), bytes) == 0) {
            at += bytes.size();
            skipped += pending;
            pending = 0;
        } else if (at > 0) {
            ++pending;
        }
    }
    EXPECT_EQ(at, capture.size()) << "the capture holds something that was never sent";
    EXPECT_EQ(skipped, lost);
    EXPECT_LT(lost, recovered);
    EXPECT_LT(pending, 10u) << "frames missing at the end, beyond the last FEC row";
}
