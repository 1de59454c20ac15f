// tsfeed -r fed over two networks: the impairment relay fans one RTP stream
// out to two legs, each with its own seeded loss (and delay, or nothing at
// all), and tsfeed merges them. What reaches the device and every counter
// follow from the relay's logs.
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t COUNT = 600;

// Each payload tells its sequence number, so the capture shows what was written.
std::vector<uint8_t> payload_for(uint16_t sequence) {
    std::vector<uint8_t> payload(188, static_cast<uint8_t>(sequence));
    payload[0] = 0x47;
    payload[1] = static_cast<uint8_t>(sequence >> 8);
    return payload;
}

std::set<uint16_t> drops_in(const std::string &log) {
    std::set<uint16_t> drops;
    std::istringstream stream(log);
    for (std::string line; std::getline(stream, line);)
        if (line.rfind("drop ", 0) == 0)
            drops.insert(static_cast<uint16_t>(std::stoul(line.substr(5))));
    return drops;
}

// What the RTP check writes of a merged sequence that starts at 0: after a
// first silent mismatch, the packet that shows each further gap is dropped.
std::vector<uint16_t> written_of(const std::vector<uint16_t> &merged) {
    std::vector<uint16_t> out;
    uint16_t expected = 0;
    bool mismatch_seen = false;
    for (const uint16_t sequence : merged) {
        if (sequence != expected) {
            expected = static_cast<uint16_t>(sequence + 1);
            if (mismatch_seen)
                continue;
            mismatch_seen = true;
        }
        expected = static_cast<uint16_t>(sequence + 1);
        out.push_back(sequence);
    }
    return out;
}

// The sequence numbers of a capture of whole payloads; a payload that is not
// one of ours shows as 65535.
std::vector<uint16_t> sequences_in(const std::string &capture) {
    std::vector<uint16_t> sequences;
    for (size_t at = 0; at + 188 <= capture.size(); at += 188) {
        const auto sequence = static_cast<uint16_t>(static_cast<uint8_t>(capture[at + 1]) << 8 |
                                                    static_cast<uint8_t>(capture[at + 3]));
        const auto payload = payload_for(sequence);
        sequences.push_back(
            capture.compare(at, 188, std::string(payload.begin(), payload.end())) == 0 ? sequence
                                                                                       : 65535);
    }
    if (capture.size() % 188 != 0)
        sequences.push_back(65535);
    return sequences;
}

struct Leg {
    std::string loss = "0";
    std::string seed = "1";
    std::string delay = "0";
};

class DualPathTest : public ::testing::Test {
  protected:
    std::unique_ptr<Process> start_tsfeed(const std::string &skew) {
        return std::make_unique<Process>(
            under_boardsim(state.file("board"), {},
                           {TSFEED_PATH, "-r", std::to_string(port_a), "--second-port",
                            std::to_string(port_b), "--path-skew", skew, "--stats=json"}));
    }
    // Sends the stream through the relay's two legs, paced, and waits for
    // the relay to end.
    void relay_stream(const Leg &a, const Leg &b) {
        const uint16_t in = free_udp_port();
        Process relay({IMPAIR_RELAY_PATH,
                       "--in",
                       std::to_string(in),
                       "--out",
                       std::to_string(port_a),
                       "--loss",
                       a.loss,
                       "--seed",
                       a.seed,
                       "--delay",
                       a.delay,
                       "--log",
                       state.file("a.log"),
                       "--out-b",
                       std::to_string(port_b),
                       "--loss-b",
                       b.loss,
                       "--seed-b",
                       b.seed,
                       "--delay-b",
                       b.delay,
                       "--log-b",
                       state.file("b.log"),
                       "--idle-exit",
                       "700",
                       "--max-seconds",
                       "30"});
        ASSERT_TRUE(wait_until_bound(in, 5s));
        for (uint16_t sequence = 0; sequence < COUNT; ++sequence) {
            sender.send(in, rtp_packet(sequence, payload_for(sequence)));
            if (sequence % 10 == 9)
                usleep(2000);
        }
        const RunResult result = relay.finish(30s);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        a_drops = drops_in(read_file(state.file("a.log")));
        b_drops = drops_in(read_file(state.file("b.log")));
    }
    // Ctrl-C, then the datagram after which the mode stops: sequence number
    // COUNT straight to the first path.
    RunResult stop(Process &tsfeed) {
        usleep(700000); // the last copies of the slowest leg have come
        tsfeed.signal(SIGINT);
        usleep(100000);
        sender.send(port_a, rtp_packet(COUNT, payload_for(COUNT)));
        return tsfeed.finish(10s);
    }
    static nlohmann::json counters_of(const RunResult &result) {
        const std::string &out = result.out;
        const size_t line = out.rfind('\n', out.size() - 2);
        return nlohmann::json::parse(out.substr(line == std::string::npos ? 0 : line + 1));
    }
    std::vector<uint16_t> capture() const {
        return sequences_in(read_file(state.file("board/tsdma0.out")));
    }

    TempDir state;
    UdpSender sender;
    uint16_t port_a = free_udp_port();
    uint16_t port_b = static_cast<uint16_t>(port_a + 2);
    std::set<uint16_t> a_drops, b_drops;
};

TEST_F(DualPathTest, EachNetworkFillsTheOthersLosses) {
    auto tsfeed = start_tsfeed("500");
    ASSERT_TRUE(wait_until_bound(port_a, 5s));
    ASSERT_TRUE(wait_until_bound(port_b, 5s));
    relay_stream({"8", "11", "0"}, {"8", "12", "20"});
    const RunResult result = stop(*tsfeed);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    ASSERT_FALSE(a_drops.empty());
    ASSERT_FALSE(b_drops.empty());
    ASSERT_FALSE(a_drops.count(0) != 0 && b_drops.count(0) != 0) << "pick seeds that keep 0";

    std::vector<uint16_t> merged;
    size_t both = 0, either = 0;
    for (uint16_t sequence = 0; sequence <= COUNT; ++sequence) {
        const bool in_a = a_drops.count(sequence) != 0, in_b = b_drops.count(sequence) != 0;
        both += in_a && in_b;
        either += in_a || in_b;
        if (!(in_a && in_b))
            merged.push_back(sequence);
    }
    EXPECT_EQ(capture(), written_of(merged));
    const auto json = counters_of(result);
    EXPECT_EQ(json["merged"]["delivered"], merged.size());
    EXPECT_EQ(json["merged"]["lost"], both);
    const auto &a = json["paths"][0], &b = json["paths"][1];
    EXPECT_EQ(a["received"], COUNT + 1 - a_drops.size());
    EXPECT_EQ(a["missing"], a_drops.size());
    EXPECT_EQ(b["received"], COUNT - b_drops.size());
    EXPECT_EQ(b["missing"], b_drops.size() + 1); // and the one that woke the stop
    EXPECT_EQ(a["late"], 0);
    EXPECT_EQ(b["late"], 0);
    // Leg B trails: its copy of what A brought is the duplicate.
    EXPECT_EQ(a["duplicates"], 0);
    EXPECT_EQ(b["duplicates"], COUNT - either);
    EXPECT_NE(result.err.find("Path 2 (port " + std::to_string(port_b) + "): received " +
                              std::to_string(COUNT - b_drops.size())),
              std::string::npos)
        << result.err;
}

// The margin between the lag and the window is wide: a loaded machine may
// stall the relay or tsfeed for a while without changing the verdict.
TEST_F(DualPathTest, APathLaterThanTheWindowOnlyBringsLateCopies) {
    auto tsfeed = start_tsfeed("100");
    ASSERT_TRUE(wait_until_bound(port_a, 5s));
    ASSERT_TRUE(wait_until_bound(port_b, 5s));
    relay_stream({"5", "27", "0"}, {"0", "22", "600"});
    const RunResult result = stop(*tsfeed);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    ASSERT_FALSE(a_drops.empty());
    // A gap is known only once a later copy shows it: the ends must come through.
    ASSERT_EQ(a_drops.count(0) + a_drops.count(COUNT - 1), 0u)
        << "pick a seed that keeps both ends";
    std::vector<uint16_t> from_a;
    for (uint16_t sequence = 0; sequence <= COUNT; ++sequence)
        if (a_drops.count(sequence) == 0)
            from_a.push_back(sequence);
    EXPECT_EQ(capture(), written_of(from_a));
    const auto json = counters_of(result);
    EXPECT_EQ(json["merged"]["lost"], a_drops.size());
    EXPECT_EQ(json["paths"][1]["received"], COUNT);
    EXPECT_EQ(json["paths"][1]["late"], COUNT);
    EXPECT_EQ(json["paths"][1]["duplicates"], 0);
}

TEST_F(DualPathTest, ASilentPathCostsNothingAndItsCountersShowIt) {
    auto tsfeed = start_tsfeed("50");
    ASSERT_TRUE(wait_until_bound(port_a, 5s));
    ASSERT_TRUE(wait_until_bound(port_b, 5s));
    std::vector<uint16_t> all;
    for (uint16_t sequence = 0; sequence < COUNT; ++sequence) {
        sender.send(port_a, rtp_packet(sequence, payload_for(sequence)));
        all.push_back(sequence);
        if (sequence % 10 == 9)
            usleep(2000);
    }
    all.push_back(COUNT);
    const RunResult result = stop(*tsfeed);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(capture(), written_of(all));
    const auto json = counters_of(result);
    EXPECT_EQ(json["merged"]["delivered"], COUNT + 1);
    EXPECT_EQ(json["merged"]["lost"], 0);
    EXPECT_EQ(json["paths"][1]["received"], 0);
    EXPECT_EQ(json["paths"][1]["missing"], COUNT + 1);
    EXPECT_NE(result.err.find("Path 2 (port " + std::to_string(port_b) + "): received 0, missing " +
                              std::to_string(COUNT + 1)),
              std::string::npos)
        << result.err;
}

// A copy longer than the receive takes is dropped and counted as one path
// drops it, never written cut: the other path's copy of it goes on whole.
TEST_F(DualPathTest, ACopyLongerThanTheReceiveIsDroppedNotWrittenCut) {
    auto tsfeed = start_tsfeed("50");
    ASSERT_TRUE(wait_until_bound(port_a, 5s));
    ASSERT_TRUE(wait_until_bound(port_b, 5s));
    sender.send(port_a, rtp_packet(0, payload_for(0)));
    usleep(20000);
    sender.send(port_b, rtp_packet(1, ts_packets(std::vector<uint8_t>(12 * 188, 0x33))));
    usleep(20000);
    sender.send(port_a, rtp_packet(1, payload_for(1)));
    const RunResult result = stop(*tsfeed);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(capture(), (std::vector<uint16_t>{0, 1, COUNT}));
    EXPECT_NE(result.err.find("Datagram longer than 1392 bytes dropped\nDatagrams dropped: 1 (0 "
                              "not whole TS packets, 1 longer than 1392 bytes)\n"),
              std::string::npos)
        << result.err;
    const auto json = counters_of(result);
    EXPECT_EQ(json["paths"][0]["received"], 3);
    EXPECT_EQ(json["paths"][1]["received"], 0);
}

// The stream on both ports, and in its middle what a stranger sends: one
// datagram of another SSRC far ahead on the second path, and datagrams of
// the locked SSRC 5,000 and 20,000 ahead. Every good datagram is written,
// nothing is lost or late, and the strangers' datagrams are counted.
TEST_F(DualPathTest, AStrangersDatagramsCostTheStreamNothing) {
    auto tsfeed = start_tsfeed("50");
    ASSERT_TRUE(wait_until_bound(port_a, 5s));
    ASSERT_TRUE(wait_until_bound(port_b, 5s));
    std::vector<uint16_t> all;
    for (uint16_t sequence = 0; sequence < COUNT; ++sequence) {
        const auto datagram = rtp_packet(sequence, payload_for(sequence));
        sender.send(port_a, datagram);
        sender.send(port_b, datagram);
        all.push_back(sequence);
        if (sequence == COUNT / 2) {
            auto stranger = payload_for(0);
            stranger[5] = 0xEE;
            const auto ahead = [&](int by) { return static_cast<uint16_t>(sequence + by); };
            sender.send(port_b, rtp_packet(ahead(20000), stranger, 0x0BADBEEF));
            sender.send(port_b, rtp_packet(ahead(5000), stranger));
            sender.send(port_a, rtp_packet(ahead(20000), stranger));
        }
        if (sequence % 10 == 9)
            usleep(2000);
    }
    all.push_back(COUNT);
    const RunResult result = stop(*tsfeed);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(capture(), all);
    const auto json = counters_of(result);
    EXPECT_EQ(json["merged"]["delivered"], COUNT + 1);
    EXPECT_EQ(json["merged"]["lost"], 0);
    const auto &a = json["paths"][0], &b = json["paths"][1];
    EXPECT_EQ(a["late"], 0);
    EXPECT_EQ(b["late"], 0);
    EXPECT_EQ(a["stray"], 1);
    EXPECT_EQ(b["stray"], 1);
    EXPECT_EQ(b["other_senders"], 1);
    EXPECT_EQ(b["missing"], 1); // the one that woke the stop
    EXPECT_EQ(result.err.find("changed to"), std::string::npos) << result.err;
}

// The local addresses that /proc/net/udp lists on `port`, as dotted quads.
std::set<std::string> local_addresses_on(uint16_t port) {
    std::set<std::string> addresses;
    FILE *table = fopen("/proc/net/udp", "r");
    if (table == nullptr)
        return addresses;
    char line[512];
    while (fgets(line, sizeof line, table) != nullptr) {
        unsigned address = 0, local_port = 0;
        if (sscanf(line, " %*d: %8X:%4X", &address, &local_port) != 2 || local_port != port)
            continue;
        in_addr in{};
        in.s_addr = address; // the table prints the address as the host reads it
        addresses.insert(inet_ntoa(in));
    }
    fclose(table);
    return addresses;
}

// --bind is for both paths' sockets: neither listens on every address.
TEST_F(DualPathTest, BindAppliesToBothPaths) {
    Process tsfeed(under_boardsim(state.file("board"), {},
                                  {TSFEED_PATH, "-r", std::to_string(port_a), "--second-port",
                                   std::to_string(port_b), "--bind=127.0.0.1"}));
    ASSERT_TRUE(wait_until_bound(port_a, 5s));
    ASSERT_TRUE(wait_until_bound(port_b, 5s));
    EXPECT_EQ(local_addresses_on(port_a), std::set<std::string>{"127.0.0.1"});
    EXPECT_EQ(local_addresses_on(port_b), std::set<std::string>{"127.0.0.1"});
    const RunResult result = stop(tsfeed);
    EXPECT_EQ(result.exit_status, 0) << result.err;
}

// Two groups, each joined for its own source, in a namespace of this test's
// own: the stream sent to the second group from a foreign source stays out.
TEST(DualPathMulticast, SourceSpecificGroupsOnBothPaths) {
    const std::string why = enter_multicast_namespace();
    if (!why.empty())
        GTEST_SKIP() << why;
    TempDir state;
    const uint16_t port = free_udp_port();
    Process tsfeed(under_boardsim(state.file("board"), {},
                                  {TSFEED_PATH, "-r", std::to_string(port), "--group", "239.24.0.1",
                                   "--source", "127.0.0.1", "--interface", "lo", "--second-port",
                                   std::to_string(port), "--second-group", "239.24.0.2",
                                   "--second-source", "127.0.0.2", "--second-interface", "lo"}));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!(group_joined("239.24.0.1") && group_joined("239.24.0.2")) &&
           std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    ASSERT_TRUE(group_joined("239.24.0.1") && group_joined("239.24.0.2"));
    const auto sender_from = [](const char *address) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_aton(address, &local.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local), 0);
        return fd;
    };
    const int from_first = sender_from("127.0.0.1"), from_second = sender_from("127.0.0.2");
    const auto send = [port](int fd, const char *group, uint16_t sequence, uint8_t mark) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_aton(group, &to.sin_addr);
        auto payload = payload_for(sequence);
        payload[2] = mark;
        const auto datagram = rtp_packet(sequence, payload);
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to),
               sizeof to);
    };
    // Path 1 loses the odd numbers, path 2 the even ones; the foreign source
    // sends every number to the second group with another mark.
    for (uint16_t sequence = 0; sequence < 40; ++sequence) {
        send(from_first, "239.24.0.2", sequence, 0xEE);
        send(sequence % 2 == 0 ? from_first : from_second,
             sequence % 2 == 0 ? "239.24.0.1" : "239.24.0.2", sequence, 0);
        usleep(1000);
    }
    usleep(200000);
    tsfeed.signal(SIGINT);
    usleep(100000);
    send(from_first, "239.24.0.1", 40, 0);
    const RunResult result = tsfeed.finish(10s);
    close(from_first);
    close(from_second);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::string expected;
    for (uint16_t sequence = 0; sequence <= 40; ++sequence) {
        auto payload = payload_for(sequence);
        payload[2] = 0;
        expected.append(payload.begin(), payload.end());
    }
    EXPECT_EQ(read_file(state.file("board/tsdma0.out")), expected);
    EXPECT_NE(result.err.find("Merged: delivered 41, lost 0"), std::string::npos) << result.err;
}

} // namespace

// The simulator's receive fault reaches the batched receive of the two-path
// loop: the third receive fails and ends the mode with its error number,
// after the two datagrams before it were written.
TEST(DualPathFaults, AFailedReceiveEndsTheMode) {
    TempDir dir;
    const std::string board = dir.file("board");
    const uint16_t port_a = free_udp_port();
    uint16_t port_b = free_udp_port();
    while (port_b == port_a || port_b == port_a + 2 || port_b == port_a + 4)
        port_b = free_udp_port();
    // The loop polls first and receives in batches, from whichever socket is
    // ready and, while the stream flows, from both: how many receive calls a
    // datagram takes depends on timing, so the very first one fails.
    Process tsfeed(under_boardsim(board, {"--faults", "socket.recv=EIO@1"},
                                  {TSFEED_PATH, "-r", std::to_string(port_a), "--second-port",
                                   std::to_string(port_b), "--path-skew=0"}));
    ASSERT_TRUE(wait_until_bound(port_a, 5s) && wait_until_bound(port_b, 5s));
    UdpSender sender;
    sender.send(port_b, rtp_packet(1, ts_packets(std::vector<uint8_t>(7 * 188, 0x5A))));
    const RunResult result = tsfeed.finish(10s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, EIO);
    EXPECT_NE(result.err.find("Cannot recv 1392 bytes from UDP socket: Input/output error\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(read_file(board + "/tsdma0.out"), "");
}
