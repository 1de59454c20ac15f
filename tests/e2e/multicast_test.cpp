// Multicast through the real programs, each test in a network namespace of
// its own whose loopback carries multicast: tsstreamer to a group, tsfeed
// joined to it (user space and driver offload, any-source and
// source-specific), tsmonitor sending to a group.
#include "board.h"
#include "process.h"
#include "stream_oracle.h"
#include "temp_dir.h"
#include "ts_generator.h"
#include "udp.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string GROUP = "239.14.0.1";

bool wait_for_join(const std::string &group, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (group_joined(group))
            return true;
        usleep(10000);
    }
    return false;
}

class Multicast : public BoardTest {
  protected:
    void SetUp() override {
        const std::string why = enter_multicast_namespace();
        if (!why.empty())
            GTEST_SKIP() << why;
        port = free_udp_port();
        TsGeneratorConfig config;
        config.packet_count = 7 * 600 - 5; // and the 5 inserted: 12 whole 10 x 5 matrices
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

    SimulatedBoard right{state.file("right")}, wrong{state.file("wrong")};
    uint16_t port = 0;
    std::vector<uint8_t> file;
    std::vector<Packet> frames;
};

TEST_F(Multicast, StreamToAGroupIntoTsfeedRtp) {
    Process tsfeed(under_boardsim(board.dir(), {},
                                  {TSFEED_PATH, "-r", std::to_string(port), "--group", GROUP}));
    ASSERT_TRUE(wait_for_join(GROUP, 5s));
    const RunResult sent = run(streamer({}), {}, 60s);
    ASSERT_EQ(sent.exit_status, 0) << sent.err;
    std::string expected;
    for (const Packet &frame : frames)
        expected.append(frame.begin(), frame.end());
    board.wait_for_capture(expected.size(), 8s);
    // The loop sees SIGINT after the next datagram: a stray one to the group ends it.
    tsfeed.signal(SIGINT);
    usleep(100000);
    UdpSender().send_to(GROUP, port, {1, 2, 3});
    const RunResult result = tsfeed.finish(10s);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err.find("lost"), std::string::npos) << result.err;
    EXPECT_EQ(board.capture(), expected);
    // The membership ends with the mode.
    EXPECT_FALSE(group_joined(GROUP));
}

TEST_F(Multicast, GroupIntoTheDriverOffloadWithFecRepairsTheDrops) {
    Process tsfeed(under_boardsim(
        board.dir(), {},
        {TSFEED_PATH, "-h", "1", "-F", "2", "-r", std::to_string(port), "--group=" + GROUP}));
    ASSERT_TRUE(board.wait_for_offload(5s));
    ASSERT_TRUE(group_joined(GROUP));
    const RunResult sent = run(streamer({"-F", "10:5", "-e", "2"}), {}, 60s);
    ASSERT_EQ(sent.exit_status, 0) << sent.err;
    board.wait_for_capture(stream_bytes(), 8s);
    usleep(1200000 + 2100000); // the hold time of a loss, then one more display
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const unsigned dropped = display_counter(result.out, "AV-Data Packets dropped");
    const unsigned recovered = display_counter(result.out, "AV-Data Packets recovered");
    const unsigned lost = display_counter(result.out, "AV-Data Packets lost");
    EXPECT_GT(recovered, 0u);
    EXPECT_EQ(dropped, recovered + lost);
    // In order, and short of exactly the frames the driver says it lost.
    const std::string got = board.capture();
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

TEST_F(Multicast, SourceSpecificJoinReceivesOnlyFromItsSource) {
    // Two receivers on the same group and port; datagrams leave from 127.0.0.1.
    Process right_feed(under_boardsim(right.dir(), {},
                                      {TSFEED_PATH, "-s", std::to_string(port), "--group", GROUP,
                                       "--source", "127.0.0.1", "--interface", "lo"}));
    Process wrong_feed(under_boardsim(
        wrong.dir(), {},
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
    right.wait_for_capture(sent.size(), 8s);
    usleep(200000);
    right_feed.signal(SIGTERM);
    wrong_feed.signal(SIGTERM);
    right_feed.finish(10s);
    wrong_feed.finish(10s);
    EXPECT_EQ(right.capture(), sent);
    EXPECT_EQ(wrong.capture(), "");
}

TEST_F(Multicast, TsmonitorSendsToAGroup) {
    UdpReceiver receiver(port, GROUP);
    Process tsmonitor(under_boardsim(
        board.dir(), {},
        {TSMONITOR_PATH, "-m", GROUP, "-r", std::to_string(port), "-h", "3", "--ttl", "4"}));
    // The first datagram once tsmonitor runs (its start-up may take a while
    // on a loaded machine), then the stream that follows it.
    auto datagrams = receiver.receive(1, 5s, 5s);
    const auto more = receiver.receive(300ms, 1s);
    datagrams.insert(datagrams.end(), more.begin(), more.end());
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
TEST(MulticastOptionMistakes, MistakesEndBeforeTheDeviceOpens) {
    const struct {
        std::vector<std::string> argv;
        std::string message;
    } cases[] = {
        {{TSFEED_PATH, "-r", "5004", "--group", "10.1.2.3"},
         "--group 10.1.2.3: not an IPv4 multicast group address\n"},
        {{TSFEED_PATH, "-r", "5004", "--source", "10.1.2.3"},
         "--source 10.1.2.3: give the group with --group\n"},
        // A sender needs its interface now (a receiver waits for it).
        {{TSMONITOR_PATH, "-m", "239.1.1.1", "-r", "5004", "--interface", "nosuch9"},
         "--interface nosuch9: no such network interface\n"},
        {{TSMONITOR_PATH, "-m", "239.1.1.1", "-r", "5004", "--ttl", "300"},
         "--ttl 300: give a TTL from 0 to 255\n"},
        // TTL 0 leaves on the loopback interface only.
        {{TSMONITOR_PATH, "-m", "239.1.1.1", "-r", "5004", "--ttl", "0", "--interface", "lo"},
         "--ttl 0: the stream stays on this host, it cannot leave on --interface lo\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const RunResult result = run_on_board(dir.file("board"), "", c.argv);
        EXPECT_EQ(result.exit_status, 1) << c.message;
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(read_file(dir.file("board/events.log")), "") << c.message;
    }
}

// Datagrams sent so far on `interface`, from /proc/net/dev.
long packets_sent_on(const std::string &interface) {
    std::istringstream lines(read_file("/proc/net/dev"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name != interface + ":")
            continue;
        long value = 0;
        for (int column = 0; column < 9; ++column) // the transmit packets
            fields >> value;
        return value;
    }
    return -1;
}

// Waits until `interface` has sent `count` more datagrams than `before`.
bool wait_for_sent(const std::string &interface, long before, long count,
                   std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (packets_sent_on(interface) - before >= count)
            return true;
        usleep(20000);
    }
    return false;
}

// The kernel sends a multicast TTL of 0 out of the interface like any other
// (a host on the link takes it): tsmonitor --ttl 0 must leave on the loopback
// interface only, as tsstreamer's does. In a network namespace of its own
// whose multicast route leads to a veth interface: with TTL 0 the stream
// goes out on lo and nothing on the veth, with TTL 1 out on the veth.
TEST(MulticastTtl, TsmonitorTtlZeroLeavesOnLoopbackOnly) {
    if (runs_emulated())
        GTEST_SKIP() << "qemu-user has no IP_MULTICAST_IF, which TTL 0 sets to the loopback";
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: cannot make a network namespace";
    if (unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "cannot make a network namespace: " << strerror(errno);
    if (run({"ip", "link", "add", "va", "type", "veth", "peer", "name", "vb"}, {}, 10s)
            .exit_status != 0)
        GTEST_SKIP() << "no veth pair here";
    // Nothing but the stream may go out: no IPv6 neighbour traffic.
    write_file("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1\n");
    const std::vector<std::vector<std::string>> commands = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "set", "va", "up"},
        {"ip", "link", "set", "vb", "up"},
        {"ip", "addr", "add", "10.78.0.1/24", "dev", "va"},
        {"ip", "route", "add", "224.0.0.0/4", "dev", "va"},
    };
    for (const auto &command : commands)
        ASSERT_EQ(run(command, {}, 10s).exit_status, 0) << command[1] << " " << command[2];
    const struct {
        const char *ttl;
        const char *leaves_on;
        const char *silent;
    } cases[] = {{"0", "lo", "va"}, {"1", "va", nullptr}};
    const uint16_t port = free_udp_port();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("--ttl ") + c.ttl);
        TempDir dir;
        const long before = packets_sent_on(c.leaves_on);
        const long silent_before = c.silent != nullptr ? packets_sent_on(c.silent) : 0;
        Process tsmonitor(under_boardsim(dir.file("board"), {},
                                         {TSMONITOR_PATH, "-m", "239.9.9.9", "-r",
                                          std::to_string(port), "-h", "3", "--ttl", c.ttl}));
        EXPECT_TRUE(wait_for_sent(c.leaves_on, before, 20, 10s));
        tsmonitor.signal(SIGINT);
        const RunResult result = tsmonitor.finish(10s);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        if (c.silent != nullptr) {
            EXPECT_EQ(packets_sent_on(c.silent), silent_before);
        }
    }
}

} // namespace
