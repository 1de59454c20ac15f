// tsfeed's receive modes (raw -s and RTP -r) under the board simulator, fed
// from 127.0.0.1.
#include "board.h"
#include "bytes.h"
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// A receive mode (-s or -r), the simulator's faults, and how the run ends.
struct FailureCase {
    std::string mode;
    std::string faults;
    int status;
    std::string err;
};

class TsfeedReceive : public BoardTest {
  protected:
    std::unique_ptr<Process> start(const std::vector<std::string> &args,
                                   const std::vector<std::string> &launcher_options = {}) {
        return std::make_unique<Process>(board.argv(TSFEED_PATH, args, launcher_options));
    }
    UdpSender sender;
    uint16_t port = free_udp_port();
};

TEST_F(TsfeedReceive, RawModeWritesWholeDatagramsUntilInterrupted) {
    auto tsfeed = start({"-s", std::to_string(port)});
    ASSERT_TRUE(wait_until_bound(port, 5s));
    const auto first = counting(188, 1), big = counting(3000, 7), last = counting(1316, 9);
    sender.send(port, first);
    sender.send(port, {}); // a zero-length write, and reception goes on
    sender.send(port, big);
    sender.send(port, last);
    const std::string expected = text_of(first) + text_of(big).substr(0, 2048) + text_of(last);
    ASSERT_TRUE(board.wait_for_capture(expected.size()));
    // SIGINT is seen once the datagram that is waited for has been handled.
    tsfeed->signal(SIGINT);
    usleep(100000);
    const auto after = counting(100, 3);
    sender.send(port, after);
    const RunResult result = tsfeed->finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(board.capture(), expected + text_of(after));
}

// Ctrl-C twice: the first SIGINT only asks the loop to stop after the next
// datagram, the second ends a receive that no datagram will ever wake.
// SIGTERM and SIGHUP are stop signals as SIGINT is, in any mix.
struct SecondInterrupt {
    const char *mode;
    int first;
    int second;
};

void PrintTo(const SecondInterrupt &c, std::ostream *out) {
    *out << c.mode << " " << strsignal(c.first) << ", " << strsignal(c.second);
}

class TsfeedReceiveSecondInterrupt : public TsfeedReceive,
                                     public ::testing::WithParamInterface<SecondInterrupt> {};

bool has_ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

TEST_P(TsfeedReceiveSecondInterrupt, EndsAWaitingReceiveAtOnce) {
    const SecondInterrupt &c = GetParam();
    auto tsfeed = start({c.mode, std::to_string(port)});
    ASSERT_TRUE(wait_until_bound(port, 5s));
    // A handled datagram proves the loop, and so its handler, is running.
    const auto payload = counting(1316, 4);
    sender.send(port, std::string(c.mode) == "-r" ? rtp_packet(1, payload) : payload);
    ASSERT_TRUE(board.wait_for_capture(payload.size()));
    tsfeed->signal(c.first);
    // Two signals sent close together may merge into one, and an emulated
    // program may take a while to see the first: repeat the second until
    // the process has gone. Without a one-shot handler it never goes.
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        usleep(50000);
        if (!has_ended(tsfeed->pid()))
            tsfeed->signal(c.second);
        usleep(1000);
        ended = has_ended(tsfeed->pid());
    }
    EXPECT_TRUE(ended) << "still waiting after the second signal";
    const RunResult result = tsfeed->finish(1s);
    EXPECT_EQ(result.signal, c.second);
    EXPECT_EQ(board.capture(), text_of(payload));
}

INSTANTIATE_TEST_SUITE_P(Modes, TsfeedReceiveSecondInterrupt,
                         ::testing::Values(SecondInterrupt{"-s", SIGINT, SIGINT},
                                           SecondInterrupt{"-r", SIGINT, SIGINT},
                                           SecondInterrupt{"-s", SIGTERM, SIGHUP},
                                           SecondInterrupt{"-r", SIGHUP, SIGTERM}),
                         [](const auto &info) {
                             const std::string mode =
                                 std::string(info.param.mode) == "-s" ? "Raw" : "Rtp";
                             return mode + strsignal(info.param.first) + "Then" +
                                    strsignal(info.param.second);
                         });

TEST_F(TsfeedReceive, RtpModeWritesCheckedPayloadsInSequence) {
    auto tsfeed = start({"-r", std::to_string(port)});
    ASSERT_TRUE(wait_until_bound(port, 5s));
    const uint32_t ssrc = 0x01020000; // announced as 0x201
    std::string expected;
    for (const int sequence : {10, 11, 13, 14}) {
        const auto payload = counting(1316, static_cast<uint8_t>(sequence));
        sender.send(port, rtp_packet(static_cast<uint16_t>(sequence), payload, ssrc));
        if (sequence != 13)
            expected += text_of(payload);
    }
    sender.send(port, rtp_packet(15, counting(188, 1), ssrc, 96));
    sender.send(port, {0x80, 33, 0});
    auto extended = rtp_packet(15, counting(188, 5), ssrc);
    extended[0] |= 0x10; // the extension header goes to the device as data
    sender.send(port, extended);
    expected += text_of(counting(188, 5));
    ASSERT_TRUE(board.wait_for_capture(expected.size()));
    tsfeed->signal(SIGINT);
    usleep(100000);
    sender.send(port, rtp_packet(16, counting(188, 2), 0x0A000000));
    expected += text_of(counting(188, 2));
    const RunResult result = tsfeed->finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "New ssrc = 0x201 - LOCKED\n"
                          "RTP lost packets: expect seqno 12 got 13\n"
                          "RTP paytype 96 is not 33\n"
                          "Length 3 less than fixed header 12\n"
                          "RTP ssrc 0x201 changed to 0xa\n"
                          "New ssrc = 0xa - LOCKED\n");
    EXPECT_EQ(board.capture(), expected);
}

TEST_F(TsfeedReceive, FailedReceiveEndsWithItsErrorNumber) {
    for (const std::string mode : {"-s", "-r"}) {
        TempDir dir;
        const RunResult result =
            run(under_boardsim(dir.file("board"), {"--faults", "socket.recv=ECONNREFUSED"},
                               {TSFEED_PATH, mode, std::to_string(port)}),
                {}, 10s);
        EXPECT_EQ(result.exit_status, ECONNREFUSED) << mode;
        EXPECT_EQ(result.err, "Cannot recv " + std::string(mode == "-s" ? "2048" : "1392") +
                                  " bytes from UDP socket: Connection refused\n");
    }
}

TEST_F(TsfeedReceive, DeviceWriteFailuresEndTheReceiveMode) {
    const FailureCase cases[] = {
        {"-s", "tsdma0.write=EIO", EIO, "Cannot write 1316 bytes to tsdam: Input/output error\n"},
        {"-r", "tsdma0.short_write", 1316 - 1280,
         "New ssrc = 0x44332211 - LOCKED\nCannot write 1316 bytes to tsdam: only wrote 658\n"},
    };
    for (const FailureCase &c : cases) {
        TempDir dir;
        Process tsfeed(under_boardsim(dir.file("board"), {"--faults", c.faults},
                                      {TSFEED_PATH, c.mode, std::to_string(port)}));
        ASSERT_TRUE(wait_until_bound(port, 5s));
        const auto payload = counting(1316, 0);
        sender.send(port, c.mode == "-s" ? payload : rtp_packet(1, payload));
        const RunResult result = tsfeed.finish(10s);
        EXPECT_EQ(result.exit_status, c.status) << c.faults;
        EXPECT_EQ(result.err, c.err) << c.faults;
    }
}

TEST_F(TsfeedReceive, SocketSetUpFailures) {
    // Something else holds port 40000 without SO_REUSEADDR.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(40000);
    const bool held = bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    struct Case {
        std::vector<std::string> args;
        std::string faults;
        int status;
        std::string err;
    };
    std::vector<Case> cases = {
        {{"-r", "5000"},
         "socket.create=EMFILE",
         EMFILE,
         "Cannot open UDP socket: Too many open files\n"},
        {{"-s", "5000"},
         "socket.reuseaddr=EINVAL",
         EINVAL,
         "setsockopt(SO_REUSEADDR) failed: Invalid argument"},
        {{"-s", "5000"},
         "socket.rcvbufforce=EPERM",
         EPERM,
         "setsockopt(SO_RCVBUFFORCE) failed: Operation not permitted"},
        {{"-h", "1", "-s", "5000"},
         "socket.create=EMFILE",
         1,
         "Cannot open UDP socket: Too many open files\n"},
        {{"-h", "1", "-s", "5000"},
         "socket.rcvbufforce=EPERM",
         1,
         "setsockopt(SO_RCVBUFFORCE) failed: Operation not permitted"},
        {{"-r", "5000"},
         "tsdma0.open=ENODEV",
         1,
         "Cannot open /dev/tsdma0 for read/write: No such device\n"},
        {{"-h", "2"},
         "tsdma0.open=ENODEV",
         1,
         "Cannot open /dev/tsdma0 for read/write: No such device\n"},
    };
    if (held) {
        cases.push_back(
            {{"-s", "40000"}, "", 1, "bind(udp, -25536) failed: Address already in use"});
        cases.push_back({{"-h", "1", "-r", "40000"},
                         "",
                         1,
                         "bind(udp, -25536) failed: Address already in use"});
    }
    for (const Case &c : cases) {
        TempDir dir;
        std::vector<std::string> argv = {TSFEED_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = run_on_board(dir.file("board"), c.faults, argv, 10s);
        EXPECT_EQ(result.exit_status, c.status) << c.args[0] << " " << c.faults;
        EXPECT_EQ(result.err, c.err) << c.args[0] << " " << c.faults;
    }
    close(holder);
}

// The port travels as 16 bits: 65536 above a port names the same port.
TEST_F(TsfeedReceive, PortAbove65535ReceivesOnItsLow16Bits) {
    ASSERT_NE(port, 0);
    Process receiver(board.argv(TSFEED_PATH, {"-s", std::to_string(port + 65536)}));
    ASSERT_TRUE(wait_until_bound(port, 5s)) << receiver.finish(1s).err;
    const std::string datagram = text_of(counting(1316, 'A'));
    sender.send(port, bytes_of(datagram));
    ASSERT_TRUE(board.wait_for_capture(datagram.size()));
    receiver.signal(SIGINT);
    sender.send(port, bytes_of("x")); // the interrupt is seen after this one
    const RunResult result = receiver.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(board.capture(), datagram + "x");
}

// -s after -r takes the port but keeps RTP: only the payload goes in.
TEST_F(TsfeedReceive, LaterRawPortKeepsTheRtpFlag) {
    ASSERT_NE(port, 0);
    const auto other = static_cast<uint16_t>(port + 2);
    Process receiver(
        board.argv(TSFEED_PATH, {"-r", std::to_string(other), "-s", std::to_string(port)}));
    ASSERT_TRUE(wait_until_bound(port, 5s)) << receiver.finish(1s).err;
    const std::string payload = text_of(counting(1316, 'a'));
    sender.send(port, rtp_packet(7, bytes_of(payload)));
    ASSERT_TRUE(board.wait_for_capture(payload.size()));
    receiver.signal(SIGINT);
    sender.send(port, rtp_packet(8, bytes_of("y")));
    const RunResult result = receiver.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "New ssrc = 0x44332211 - LOCKED\n");
    EXPECT_EQ(board.capture(), payload + "y");
}

TEST_F(TsfeedReceive, ReceiveModeFailuresWhileRunning) {
    const FailureCase cases[] = {
        {"-s", "tsdma0.write=ENOSPC@3", ENOSPC,
         "Cannot write 1316 bytes to tsdam: No space left on device\n"},
        {"-s", "socket.recv=EIO@3", EIO,
         "Cannot recv 2048 bytes from UDP socket: Input/output error\n"},
        {"-r", "socket.recv=EIO@3", EIO,
         "New ssrc = 0x44332211 - LOCKED\nCannot recv 1392 bytes from UDP socket: Input/output "
         "error\n"},
    };
    for (const FailureCase &c : cases) {
        TempDir dir;
        const SimulatedBoard fresh(dir.file("board"));
        const uint16_t port = free_udp_port();
        Process tsfeed(under_boardsim(fresh.dir(), {"--faults", c.faults},
                                      {TSFEED_PATH, c.mode, std::to_string(port)}));
        ASSERT_TRUE(wait_until_bound(port, 5s));
        UdpSender sender;
        std::string sent;
        for (char fill = 'a'; fill < 'e'; ++fill) {
            const std::string payload = std::string(1316, fill);
            sender.send(port, c.mode == "-s"
                                  ? bytes_of(payload)
                                  : rtp_packet(static_cast<uint16_t>(fill), bytes_of(payload)));
            sent += payload;
        }
        const RunResult result = tsfeed.finish(10s);
        EXPECT_EQ(result.exit_status, c.status) << c.faults;
        EXPECT_EQ(result.err, c.err) << c.faults;
        // The two datagrams before the failure, each once.
        EXPECT_EQ(fresh.capture(), sent.substr(0, 2 * 1316)) << c.faults;
    }
}

} // namespace
