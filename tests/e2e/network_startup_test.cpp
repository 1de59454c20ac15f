// tsfeed joined to a group on an interface that is not there yet, that goes
// down and up, or that is deleted and made again: each test in a network
// namespace of its own with a veth pair, tsfeed joining on rx0 and the test
// sending out of tx0.
#include "board.h"
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string GROUP = "239.14.0.7";
const std::string SENDER_ADDRESS = "10.77.0.1";
const std::string JOINED = "Joined multicast group " + GROUP + " on rx0\n";
const std::string LOCKED = "New ssrc = 0x44332211 - LOCKED\n";
const std::string MISSING = "Cannot join multicast group " + GROUP +
                            " on rx0 yet: No such device (trying again until it is up)\n";

// Runs `ip` with `args`; an empty string, or what went wrong.
std::string ip(const std::vector<std::string> &args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult result = run(argv, {}, 10s);
    return result.exit_status == 0 ? std::string() : "ip " + args[0] + " failed: " + result.err;
}

std::string first_failure(const std::vector<std::vector<std::string>> &commands) {
    for (const auto &command : commands)
        if (std::string why = ip(command); !why.empty())
            return why;
    return {};
}

// The namespace: the sender's address is local to it as well, so rx0 must
// accept a local source; reverse-path filtering off for the same reason.
// The defaults are set first so that every rx0 made later takes them.
std::string enter_namespace() {
    if (geteuid() != 0)
        return "not root: cannot make a network namespace";
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("cannot make a network namespace: ") + strerror(errno);
    for (const char *conf : {"all", "default"}) {
        const std::string at = std::string("/proc/sys/net/ipv4/conf/") + conf + "/";
        write_file(at + "accept_local", "1");
        write_file(at + "rp_filter", "0");
    }
    return ip({"link", "set", "lo", "up"});
}

struct Link {
    bool rx_up = true;
    bool rx_address = true;
};

// The veth pair, tx0 up and carrying the route to the groups.
std::string make_link(const Link &link) {
    std::vector<std::vector<std::string>> commands{
        {"link", "add", "rx0", "type", "veth", "peer", "name", "tx0"},
        {"address", "add", SENDER_ADDRESS + "/24", "dev", "tx0"},
        {"link", "set", "tx0", "up"},
        {"route", "add", "224.0.0.0/4", "dev", "tx0", "src", SENDER_ADDRESS},
    };
    if (link.rx_address)
        commands.push_back({"address", "add", "10.77.0.2/24", "dev", "rx0"});
    if (link.rx_up)
        commands.push_back({"link", "set", "rx0", "up"});
    return first_failure(commands);
}

// Until `condition` holds or `limit` has passed; whether it holds.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(20000);
    }
    return true;
}

// The kernel turns a link's carrier on a little after the link is set up
// (later still on a loaded machine); until then what is sent is dropped.
bool links_up() {
    return wait_until(
        [] {
            for (const char *link : {"rx0", "tx0"}) {
                const RunResult shown = run({"ip", "-o", "link", "show", "dev", link}, {}, 10s);
                if (shown.out.find(" state UP ") == std::string::npos)
                    return false;
            }
            return true;
        },
        10s);
}

class NetworkStartUp : public BoardTest {
  protected:
    void SetUp() override {
        const std::string why = enter_namespace();
        if (!why.empty())
            GTEST_SKIP() << why;
        port = free_udp_port();
    }
    std::vector<std::string> tsfeed(const std::vector<std::string> &more) const {
        std::vector<std::string> argv{TSFEED_PATH,   "-r", std::to_string(port), "--group", GROUP,
                                      "--interface", "rx0"};
        argv.insert(argv.end(), more.begin(), more.end());
        return under_boardsim(board.dir(), {}, argv);
    }
    // RTP datagrams `count` from the next sequence number on, each payload
    // seven TS packets of its own; the payloads are added to `expected`.
    void send(int count) {
        UdpSender sender;
        for (int i = 0; i < count; ++i, ++sequence) {
            const auto payload =
                ts_packets(std::vector<uint8_t>(7 * 188, static_cast<uint8_t>(sequence)));
            sender.send_to(GROUP, port, rtp_packet(sequence, payload));
            expected.append(payload.begin(), payload.end());
            usleep(1000);
        }
    }
    // The user-space mode writes the stream itself, the offload's model
    // writes it from the handed sockets: the capture tells both.
    ::testing::AssertionResult stream_arrives(int count) {
        send(count);
        board.wait_for_capture(expected.size(), 8s);
        if (board.capture() == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "capture of " << board.capture().size()
                                             << " bytes, " << expected.size() << " sent";
    }
    // tsfeed has joined (and in offload mode handed its sockets over).
    bool started(bool offload) const {
        return wait_until([] { return group_joined(GROUP); }, 10s) &&
               (!offload || board.wait_for_offload(10s));
    }
    RunResult stop(Process &process) {
        process.signal(SIGTERM);
        // The receive mode stops after the next datagram: one more of the
        // stream, so that it says nothing of it.
        UdpSender().send_to(GROUP, port,
                            rtp_packet(sequence, ts_packets(std::vector<uint8_t>(188))));
        return process.finish(10s);
    }

    uint16_t port = 0;
    uint16_t sequence = 0;
    std::string expected;
};

// The interface missing, or down without the address a source-specific join
// names it by: the join waits with one message, and data flows within 2 s of
// the link coming up. A link that is only down takes the join at once.
TEST_F(NetworkStartUp, TheStreamArrivesOnceTheLinkComesUp) {
    const struct {
        const char *name;
        bool exists;
        std::vector<std::string> options;
        std::string waiting; // the one message before the join, if any
    } cases[] = {
        {"missing", false, {}, MISSING},
        {"down", true, {}, ""},
        {"down without an address, source-specific",
         true,
         {"--source", SENDER_ADDRESS},
         "Cannot join multicast group " + GROUP +
             " on rx0 yet: Cannot assign requested address (trying again until it is up)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        board = SimulatedBoard(state.file(std::string("board-") + std::to_string(port)));
        expected.clear();
        if (c.exists) {
            ASSERT_EQ(make_link({false, false}), "");
        }
        Process feed(tsfeed(c.options));
        if (!c.waiting.empty()) {
            ASSERT_TRUE(feed.wait_for_output(c.waiting, 5s));
        }
        sleep(3);
        ASSERT_EQ(c.exists ? first_failure({{"address", "add", "10.77.0.2/24", "dev", "rx0"},
                                            {"link", "set", "rx0", "up"}})
                           : make_link({}),
                  "");
        const auto up = std::chrono::steady_clock::now();
        ASSERT_TRUE(links_up());
        std::this_thread::sleep_until(up + 2s);
        EXPECT_TRUE(stream_arrives(100));
        const RunResult result = stop(feed);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, c.waiting.empty() ? LOCKED : c.waiting + JOINED + LOCKED);
        ASSERT_EQ(ip({"link", "del", "rx0"}), "");
        ++port; // a fresh board for the next case
    }
}

// A link that goes down and up keeps its membership: the stream resumes
// with nothing left and joined again.
TEST_F(NetworkStartUp, TheStreamResumesAfterTheLinkWasDown) {
    ASSERT_EQ(make_link({}), "");
    ASSERT_TRUE(links_up());
    Process feed(tsfeed({}));
    ASSERT_TRUE(started(false));
    ASSERT_TRUE(stream_arrives(100));
    for (int drop = 0; drop < 2; ++drop) {
        ASSERT_EQ(ip({"link", "set", "rx0", "down"}), "");
        usleep(1500000); // longer than the pace of the interface check
        ASSERT_EQ(ip({"link", "set", "rx0", "up"}), "");
        ASSERT_TRUE(links_up());
        EXPECT_TRUE(stream_arrives(100)) << "after drop " << drop;
    }
    const RunResult result = stop(feed);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, LOCKED);
}

// Deleted and made again, the interface has a new index: the group is joined
// on it again, in the user-space mode and under the driver's offload.
TEST_F(NetworkStartUp, AnInterfaceMadeAgainIsJoinedAgain) {
    const struct {
        const char *name;
        std::vector<std::string> options;
        bool offload;
        std::string first_lines; // before the stream went
    } cases[] = {{"user space", {}, false, LOCKED}, {"offload", {"-h", "1"}, true, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        board = SimulatedBoard(state.file(std::string("board-") + std::to_string(port)));
        expected.clear();
        sequence = 0;
        ASSERT_EQ(make_link({}), "");
        ASSERT_TRUE(links_up());
        Process feed(tsfeed(c.options));
        ASSERT_TRUE(started(c.offload));
        ASSERT_TRUE(stream_arrives(100));
        for (int again = 0; again < 2; ++again) {
            ASSERT_EQ(ip({"link", "del", "rx0"}), "");
            ASSERT_TRUE(feed.wait_for_error_count(MISSING, again + 1, 5s));
            ASSERT_EQ(make_link({}), "");
            ASSERT_TRUE(links_up());
            ASSERT_TRUE(feed.wait_for_error_count(JOINED, again + 1, 5s));
            EXPECT_TRUE(stream_arrives(100)) << "made again " << again + 1 << " times";
        }
        const RunResult result = stop(feed);
        EXPECT_EQ(result.exit_status, 0);
        // One line each time it went and came; nothing while it stayed.
        EXPECT_EQ(result.err, c.first_lines + MISSING + JOINED + MISSING + JOINED);
        ASSERT_EQ(ip({"link", "del", "rx0"}), "");
        ++port;
    }
}

// A stop signal ends the wait at once; nothing was handed to the driver.
TEST_F(NetworkStartUp, AStopEndsTheWait) {
    for (const int stop_signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(stop_signal);
        Process feed(tsfeed({"-h", "1", "-F", "2"}));
        ASSERT_TRUE(feed.wait_for_output(MISSING, 5s));
        feed.signal(stop_signal);
        const RunResult result = feed.finish(3s);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, MISSING);
        EXPECT_EQ(board.events().find("SET_SOCKET"), std::string::npos) << board.events();
    }
}

} // namespace
