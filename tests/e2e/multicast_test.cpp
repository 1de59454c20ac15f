// Multicast through the real programs, each test in a network namespace of
// its own whose loopback carries multicast: tsstreamer to a group, tsfeed
// joined to it (user space and driver offload, any-source and
// source-specific), tsmonitor sending to a group.
#include "process.h"
#include "stream_oracle.h"
#include "temp_dir.h"
#include "ts_generator.h"
#include "udp.h"

#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string GROUP = "239.14.0.1";

unsigned counter(const std::string &display, const std::string &name) {
    const std::regex line("\n" + name + " = ([0-9]+)\n");
    unsigned value = 0;
    for (auto it = std::sregex_iterator(display.begin(), display.end(), line);
         it != std::sregex_iterator(); ++it)
        value = static_cast<unsigned>(std::stoul((*it)[1]));
    return value;
}

bool wait_for_join(const std::string &group, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (group_joined(group))
            return true;
        usleep(10000);
    }
    return false;
}

class MulticastTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = enter_multicast_namespace();
        if (!why.empty())
            GTEST_SKIP() << why;
        port = free_udp_port();
        TsGeneratorConfig config;
        config.packet_count = 7 * 600;
        file = generate_ts(config);
        write_file(state.file("sample.ts"), std::string(file.begin(), file.end()));
        OracleOptions options;
        options.bandwidth_mbps = 40;
        frames = expected_frames(expected_packets(file, options), 7);
    }
    std::vector<std::string> streamer(const std::vector<std::string> &more) const {
        std::vector<std::string> argv{TSSTREAMER_PATH,
                                      "-f",
                                      state.file("sample.ts"),
                                      "-d",
                                      GROUP,
                                      "-p",
                                      std::to_string(port),
                                      "-b",
                                      "40"};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }
    size_t stream_bytes() const {
        size_t bytes = 0;
        for (const Packet &frame : frames)
            bytes += frame.size();
        return bytes;
    }
    std::string capture(const std::string &board) const {
        return read_file(state.file(board + "/tsdma0.out"));
    }
    void wait_for_capture(const std::string &board, size_t bytes) const {
        for (int i = 0; i < 500 && capture(board).size() < bytes; ++i)
            usleep(10000);
    }

    TempDir state;
    uint16_t port = 0;
    std::vector<uint8_t> file;
    std::vector<Packet> frames;
};

TEST_F(MulticastTest, StreamToAGroupIntoTsfeedRtp) {
    Process tsfeed(under_boardsim(state.file("board"), {},
                                  {TSFEED_PATH, "-r", std::to_string(port), "--group", GROUP}));
    ASSERT_TRUE(wait_for_join(GROUP, 5s));
    const RunResult sent = run(streamer({}), {}, 60s);
    ASSERT_EQ(sent.exit_status, 0) << sent.err;
    std::string expected;
    for (const Packet &frame : frames)
        expected.append(frame.begin(), frame.end());
    wait_for_capture("board", expected.size());
    // The loop sees SIGINT after the next datagram: a stray one to the group ends it.
    tsfeed.signal(SIGINT);
    usleep(100000);
    UdpSender().send_to(GROUP, port, {1, 2, 3});
    const RunResult result = tsfeed.finish(10s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err.find("lost"), std::string::npos) << result.err;
    EXPECT_EQ(capture("board"), expected);
    // The membership ends with the mode.
    EXPECT_FALSE(group_joined(GROUP));
}

TEST_F(MulticastTest, GroupIntoTheDriverOffloadWithFecRepairsTheDrops) {
    Process tsfeed(under_boardsim(
        state.file("board"), {},
        {TSFEED_PATH, "-h", "1", "-F", "2", "-r", std::to_string(port), "--group=" + GROUP}));
    ASSERT_TRUE(wait_for_file_text(state.file("board/events.log"), "SET_SOCKET enable=1", 5s));
    ASSERT_TRUE(group_joined(GROUP));
    const RunResult sent = run(streamer({"-F", "10:5", "-e", "2"}), {}, 60s);
    ASSERT_EQ(sent.exit_status, 0) << sent.err;
    wait_for_capture("board", stream_bytes());
    usleep(1200000 + 2100000); // the hold time of a loss, then one more display
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const unsigned dropped = counter(result.out, "AV-Data Packets dropped");
    const unsigned recovered = counter(result.out, "AV-Data Packets recovered");
    const unsigned lost = counter(result.out, "AV-Data Packets lost");
    EXPECT_GT(recovered, 0u);
    EXPECT_EQ(dropped, recovered + lost);
    // In order, and short of exactly the frames the driver says it lost.
    const std::string got = capture("board");
    size_t at = 0, skipped = 0;
    for (const Packet &frame : frames) {
        const std::string bytes(frame.begin(), frame.end());
        if (got.compare(at, bytes.size(), bytes) == 0)
            at += bytes.size();
        else if (at > 0)
            ++skipped;
    }
    EXPECT_EQ(at, got.size());
    EXPECT_EQ(skipped, lost);
    EXPECT_FALSE(group_joined(GROUP));
}

TEST_F(MulticastTest, SourceSpecificJoinReceivesOnlyFromItsSource) {
    // Two receivers on the same group and port; datagrams leave from 127.0.0.1.
    Process right(under_boardsim(state.file("right"), {},
                                 {TSFEED_PATH, "-s", std::to_string(port), "--group", GROUP,
                                  "--source", "127.0.0.1", "--interface", "lo"}));
    Process wrong(under_boardsim(
        state.file("wrong"), {},
        {TSFEED_PATH, "-s", std::to_string(port), "--group", GROUP, "--source", "127.0.0.2"}));
    ASSERT_TRUE(wait_for_join(GROUP, 5s));
    usleep(200000); // both joins
    std::string sent;
    UdpSender sender;
    for (int i = 0; i < 20; ++i) {
        const auto datagram = ts_packets(std::vector<uint8_t>(188, static_cast<uint8_t>(0x47 + i)));
        sender.send_to(GROUP, port, datagram);
        sent.append(datagram.begin(), datagram.end());
    }
    wait_for_capture("right", sent.size());
    usleep(200000);
    right.signal(SIGTERM);
    wrong.signal(SIGTERM);
    right.finish(10s);
    wrong.finish(10s);
    EXPECT_EQ(capture("right"), sent);
    EXPECT_EQ(capture("wrong"), "");
}

TEST_F(MulticastTest, TsmonitorSendsToAGroup) {
    UdpReceiver receiver(port, GROUP);
    Process tsmonitor(under_boardsim(
        state.file("board"), {},
        {TSMONITOR_PATH, "-m", GROUP, "-r", std::to_string(port), "-h", "3", "--ttl", "4"}));
    const auto datagrams = receiver.receive(300ms, 1s);
    tsmonitor.signal(SIGINT);
    const RunResult result = tsmonitor.finish(10s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    ASSERT_GE(datagrams.size(), 10u);
    for (const auto &datagram : datagrams) {
        ASSERT_EQ(datagram.size(), 12u + 7 * 188);
        EXPECT_EQ(datagram[0], 0x80);
        EXPECT_EQ(datagram[1], 33);
    }
}

// Mistakes in the multicast options end the program before it opens anything
// (no namespace needed).
TEST(MulticastOptions, MistakesEndBeforeTheDeviceOpens) {
    const struct {
        std::vector<std::string> argv;
        std::string message;
    } cases[] = {
        {{TSFEED_PATH, "-r", "5004", "--group", "10.1.2.3"},
         "--group 10.1.2.3: not an IPv4 multicast group address\n"},
        {{TSFEED_PATH, "-r", "5004", "--source", "10.1.2.3"},
         "--source 10.1.2.3: give the group with --group\n"},
        {{TSFEED_PATH, "-h", "1", "-r", "5004", "--group", "239.1.1.1", "--interface", "nosuch9"},
         "--interface nosuch9: no such network interface\n"},
        {{TSMONITOR_PATH, "-m", "239.1.1.1", "-r", "5004", "--ttl", "300"},
         "--ttl 300: give a TTL from 0 to 255\n"},
    };
    for (const auto &c : cases) {
        TempDir state;
        const RunResult result = run_on_board(state.file("board"), "", c.argv);
        EXPECT_EQ(result.exit_status, 1) << c.message;
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(read_file(state.file("board/events.log")), "") << c.message;
    }
}

} // namespace
