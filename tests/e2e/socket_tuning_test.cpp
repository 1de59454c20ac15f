// The receive buffer of tsfeed's sockets (--rcvbuf) and the DSCP marking of
// tsstreamer's and tsmonitor's streams (--dscp), read from the sockets the
// programs hold and from the datagrams that arrive.
#include "board.h"
#include "process.h"
#include "temp_dir.h"
#include "ts_generator.h"
#include "udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

constexpr int DEFAULT_BUFFER = 512 * 1024;

// An option of the UDP socket that process `pid` holds on local port `port`
// (or, with `peer`, connected to it), read through a copy of its descriptor:
// the value, or -1 when no such socket was found. Sets `why` when the system
// cannot copy another process's descriptors.
int socket_option_of(pid_t pid, uint16_t port, bool peer, int level, int name, std::string &why) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        why = std::string("pidfd_open: ") + strerror(errno);
        return -1;
    }
    int value = -1;
    DIR *fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    for (dirent *entry = fds != nullptr ? readdir(fds) : nullptr; entry != nullptr && value < 0;
         entry = readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, atoi(entry->d_name), 0));
        if (copy < 0) {
            if (errno == ENOSYS || errno == EPERM)
                why = std::string("pidfd_getfd: ") + strerror(errno);
            continue;
        }
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int named = peer ? getpeername(copy, reinterpret_cast<sockaddr *>(&address), &length)
                               : getsockname(copy, reinterpret_cast<sockaddr *>(&address), &length);
        int type = 0;
        socklen_t type_length = sizeof type;
        if (named == 0 && address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
            getsockopt(copy, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 && type == SOCK_DGRAM) {
            socklen_t value_length = sizeof value;
            if (getsockopt(copy, level, name, &value, &value_length) != 0)
                value = -1;
        }
        close(copy);
    }
    if (fds != nullptr)
        closedir(fds);
    close(pidfd);
    return value;
}

// The receive buffer of `pid`'s socket on `port` as the system reports it
// (twice the size granted); skips the test where the system cannot tell.
#define RECEIVE_BUFFER_OF(pid, port, into)                                                         \
    do {                                                                                           \
        std::string why;                                                                           \
        (into) = socket_option_of((pid), (port), false, SOL_SOCKET, SO_RCVBUF, why);               \
        if ((into) < 0 && !why.empty())                                                            \
            GTEST_SKIP() << why;                                                                   \
    } while (0)

long rmem_max() {
    return std::stol(read_file("/proc/sys/net/core/rmem_max"));
}

class ReceiveBuffer : public BoardTest {
  protected:
    // The offload stops at the signal. -s and -r stop once the next datagram
    // has come, and take the signal only once they receive: a first
    // datagram shows that they do.
    RunResult stop(Process &tsfeed, const SimulatedBoard &on, const std::string &mode,
                   const std::vector<uint16_t> &ports) const {
        const std::vector<uint8_t> packet = ts_packets(std::vector<uint8_t>(188));
        const auto send = [&](uint16_t sequence) {
            for (const uint16_t each : ports)
                UdpSender().send(each, mode == "-r" ? rtp_packet(sequence, packet) : packet);
        };
        if (mode != "-h") {
            send(1);
            EXPECT_TRUE(on.wait_for_capture(packet.size()));
        }
        tsfeed.signal(SIGINT);
        if (mode != "-h") {
            usleep(100000);
            send(2);
        }
        return tsfeed.finish(10s);
    }
    // A board of its own for each run: what it logged and captured starts empty.
    SimulatedBoard fresh_board() { return SimulatedBoard(state.file(std::to_string(++runs))); }
    uint16_t port = free_udp_port();
    int runs = 0;
};

// Each of tsfeed's receive modes sizes every socket it receives on, the
// driver offload before it hands them over.
TEST_F(ReceiveBuffer, EveryReceiveSocketGetsTheSizeAsked) {
    const std::string p = std::to_string(port);
    const uint16_t second = free_udp_port();
    const struct {
        std::vector<std::string> args;
        std::vector<uint16_t> ports;
        int expected; // as the system reports it: twice the size
    } cases[] = {
        {{"-s", p}, {port}, 2 * DEFAULT_BUFFER},
        {{"-s", p, "--rcvbuf=4096"}, {port}, 2 * 4096},
        {{"-r", p, "--rcvbuf", "8388608"}, {port}, 2 * 8388608},
        {{"-r", p, "--second-port", std::to_string(second), "--rcvbuf=3000000"},
         {port, second},
         2 * 3000000},
        // The simulator enlarges handed sockets to 16 MiB while it holds
        // them; a larger --rcvbuf stays as it is.
        {{"-h", "1", "-F", "2", "-s", p, "--rcvbuf=33554432"},
         {port, static_cast<uint16_t>(port + 2), static_cast<uint16_t>(port + 4)},
         2 * 33554432},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        const SimulatedBoard fresh = fresh_board();
        Process tsfeed(fresh.argv(TSFEED_PATH, c.args));
        if (c.args[0] == "-h") {
            ASSERT_TRUE(fresh.wait_for_offload(10s));
        }
        for (const uint16_t each : c.ports) {
            ASSERT_TRUE(wait_until_bound(each, 10s)) << each;
            int reported = -1;
            RECEIVE_BUFFER_OF(tsfeed.pid(), each, reported);
            EXPECT_EQ(reported, c.expected) << each;
        }
        const RunResult result = stop(tsfeed, fresh, c.args[0], c.ports);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err.find("Warning"), std::string::npos) << result.err;
    }
}

// Without the right to force, the size is capped at net.core.rmem_max: the
// program runs on with what it got and says so, for each socket.
TEST_F(ReceiveBuffer, LessThanAskedIsNamedInAWarning) {
    const long limit = rmem_max();
    const long asked = limit + 4096;
    if (asked > 256L << 20)
        GTEST_SKIP() << "net.core.rmem_max " << limit << " is above what --rcvbuf may ask";
    const std::string a = std::to_string(asked);
    const std::string p = std::to_string(port);
    const std::vector<std::vector<std::string>> lines = {
        {"-s", p, "--rcvbuf=" + a},
        {"-h", "1", "-F", "2", "-s", p, "--rcvbuf=" + a},
    };
    for (const auto &args : lines) {
        SCOPED_TRACE(args[0]);
        const SimulatedBoard fresh = fresh_board();
        Process tsfeed(fresh.argv(TSFEED_PATH, args, {"--faults", "socket.rcvbufforce=EPERM"}));
        const size_t sockets = args[0] == "-h" ? 3 : 1;
        std::string expected;
        for (size_t i = 0; i < sockets; ++i)
            expected += "Warning: --rcvbuf " + a + ": the system granted only " +
                        std::to_string(limit) + " bytes on port " + std::to_string(port + 2 * i) +
                        " (raise net.core.rmem_max, or run with CAP_NET_ADMIN)\n";
        if (sockets == 1) {
            ASSERT_TRUE(wait_until_bound(port, 10s));
            int reported = -1;
            RECEIVE_BUFFER_OF(tsfeed.pid(), port, reported);
            EXPECT_EQ(reported, 2 * limit);
        } else {
            ASSERT_TRUE(fresh.wait_for_offload(10s)); // it went on to the hand-over
        }
        const RunResult result = stop(tsfeed, fresh, args[0], {port});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, expected);
    }
}

// A forced buffer stops at 64 MiB, half a second of 1 Gbit/s: a larger
// --rcvbuf gets that much on every socket, and a warning for each says so.
TEST_F(ReceiveBuffer, ForcedSizeStopsAt64MiB) {
    constexpr int CAP = 64 << 20;
    const std::string p = std::to_string(port);
    const struct {
        std::vector<std::string> args;
        size_t sockets; // on port, port + 2, port + 4
        bool warned;
    } cases[] = {
        {{"-s", p, "--rcvbuf=67108864"}, 1, false},
        {{"-s", p, "--rcvbuf=67108865"}, 1, true},
        {{"-h", "1", "-F", "2", "-s", p, "--rcvbuf=268435456"}, 3, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        const SimulatedBoard fresh = fresh_board();
        Process tsfeed(fresh.argv(TSFEED_PATH, c.args));
        if (c.args[0] == "-h") {
            ASSERT_TRUE(fresh.wait_for_offload(10s));
        }
        std::string expected;
        for (size_t i = 0; i < c.sockets; ++i) {
            const auto each = static_cast<uint16_t>(port + 2 * i);
            ASSERT_TRUE(wait_until_bound(each, 10s)) << each;
            int reported = -1;
            RECEIVE_BUFFER_OF(tsfeed.pid(), each, reported);
            EXPECT_EQ(reported, 2 * CAP) << each;
            if (c.warned)
                expected += "Warning: --rcvbuf " + c.args.back().substr(9) +
                            ": the system granted only 67108864 bytes on port " +
                            std::to_string(each) +
                            " (a forced buffer is capped at 67108864 bytes, half a second at 1 "
                            "Gbit/s)\n";
        }
        const RunResult result = stop(tsfeed, fresh, c.args[0], {port});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, expected);
    }
}

// The TOS bytes of the datagrams at each receiver, up to `count` each, until
// none has come for `quiet`.
std::vector<std::vector<int>> tos_of_arrivals(const std::vector<const UdpReceiver *> &receivers,
                                              size_t count, std::chrono::milliseconds quiet) {
    std::vector<std::vector<int>> all;
    for (const UdpReceiver *receiver : receivers) {
        std::vector<int> tos;
        receiver->receive(count, quiet, 10s, nullptr, &tos);
        all.push_back(tos);
    }
    return all;
}

class Marking : public BoardTest {
  protected:
    void SetUp() override {
        if (runs_emulated())
            GTEST_SKIP() << "the emulator delivers no IP_RECVTOS control message";
        const std::string why = enter_multicast_namespace();
        if (!why.empty())
            GTEST_SKIP() << why;
        port = free_udp_port();
    }
    uint16_t port = 0;
};

// The marking with every value's bits in place: the DSCP in the upper six
// bits of the TOS byte, ECN 0; none at all without --dscp.
const std::pair<std::vector<std::string>, int> MARKINGS[] = {
    {{}, 0},
    {{"--dscp=1"}, 0x04},
    {{"--dscp", "46"}, 0xB8},
    {{"--dscp=63"}, 0xFC},
    // By class name, in any case: AF41 is 34, CS7 56.
    {{"--dscp=AF41"}, 0x88},
    {{"--dscp", "cs7"}, 0xE0},
};

TEST_F(Marking, TsstreamerMarksMediaAndFec) {
    TsGeneratorConfig config;
    config.packet_count = 7 * 40;
    const std::vector<uint8_t> file = generate_ts(config);
    write_file(state.file("sample.ts"), std::string(file.begin(), file.end()));
    for (const auto &[dscp, tos] : MARKINGS) {
        SCOPED_TRACE(dscp.empty() ? "none" : dscp.back());
        const UdpReceiver media(port), columns(static_cast<uint16_t>(port + 2)),
            rows(static_cast<uint16_t>(port + 4));
        ASSERT_TRUE(media.bound() && columns.bound() && rows.bound());
        std::vector<std::string> argv{TSSTREAMER_PATH,
                                      "-f",
                                      state.file("sample.ts"),
                                      "-d",
                                      "127.0.0.1",
                                      "-p",
                                      std::to_string(port),
                                      "-b",
                                      "20",
                                      "-F",
                                      "4:4"};
        argv.insert(argv.end(), dscp.begin(), dscp.end());
        const RunResult sent = run(argv, {}, 30s);
        ASSERT_EQ(sent.exit_status, 0) << sent.err;
        const auto arrived =
            tos_of_arrivals({&media, &columns, &rows}, SIZE_MAX, 300ms); // all sent
        for (size_t stream = 0; stream < 3; ++stream) {
            EXPECT_GE(arrived[stream].size(), 8u) << stream;
            EXPECT_EQ(arrived[stream], std::vector<int>(arrived[stream].size(), tos)) << stream;
        }
    }
}

// The simulated driver sends the monitor stream on the media socket only:
// the FEC sockets' marking is read from the sockets themselves.
TEST_F(Marking, TsmonitorMarksItsStreamAndFecSockets) {
    int runs = 0;
    for (const auto &[dscp, tos] : MARKINGS) {
        SCOPED_TRACE(dscp.empty() ? "none" : dscp.back());
        const SimulatedBoard fresh(state.file(std::to_string(++runs)));
        const UdpReceiver media(port);
        ASSERT_TRUE(media.bound());
        std::vector<std::string> args{"-m", "127.0.0.1", "-r", std::to_string(port),
                                      "-h", "3",         "-F", "2"};
        args.insert(args.end(), dscp.begin(), dscp.end());
        Process tsmonitor(fresh.argv(TSMONITOR_PATH, args));
        const auto arrived = tos_of_arrivals({&media}, 10, 5s);
        EXPECT_EQ(arrived[0], std::vector<int>(10, tos));
        ASSERT_TRUE(fresh.wait_for_offload(10s));
        for (const int step : {0, 2, 4}) {
            std::string why;
            const int marked = socket_option_of(tsmonitor.pid(), static_cast<uint16_t>(port + step),
                                                true, IPPROTO_IP, IP_TOS, why);
            if (marked < 0 && !why.empty())
                GTEST_SKIP() << why;
            EXPECT_EQ(marked, tos) << "port + " << step;
        }
        tsmonitor.signal(SIGINT);
        const RunResult result = tsmonitor.finish(10s);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "");
    }
}

} // namespace
