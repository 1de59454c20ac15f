// tsfeed's receive modes (raw -s and RTP -r) under the board simulator, fed
// from 127.0.0.1.
#include "board.h"
#include "bytes.h"
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// A receive mode (-s or -r), the simulator's faults, and how the run ends.
struct FailureCase {
    std::string mode;
    std::string faults;
    // The status as the parent sees it, so only the low 8 bits of what the program returns. The
    // errno values used here fit in that.
    int status;
    // Compared with the whole of standard error, so any extra or missing message fails the case.
    std::string err;
};

// GoogleTest builds a new fixture object for each test, so a port, a sender and a board are not
// carried over from one test to the next. Tests that loop over several cases make a board
// directory for each case themselves, because captures would otherwise add up.
class TsfeedReceive : public BoardTest {
  protected:
    std::unique_ptr<Process> start(const std::vector<std::string> &args,
                                   const std::vector<std::string> &launcher_options = {}) {
        return std::make_unique<Process>(board.argv(TSFEED_PATH, args, launcher_options));
    }
    UdpSender sender;
    // Chosen before tsfeed exists. The tests wait until the port is bound before they send, since
    // UDP drops a datagram that arrives at a port nobody has open.
    uint16_t port = free_udp_port();
};

TEST_F(TsfeedReceive, RawModeWritesWholeDatagramsUntilInterrupted) {
    auto tsfeed = start({"-s", std::to_string(port)});
    ASSERT_TRUE(wait_until_bound(port, 5s));
    const auto first = ts_packets(counting(188, 1)), last = ts_packets(counting(1316, 9));
    sender.send(port, first);
    sender.send(port, {});                            // a zero-length write, and reception goes on
    // 3000 bytes is also not a multiple of 188 (15 packets are 2820, 16 are 3008), yet the summary
    // expected below counts it as too long and not as broken packets: each dropped datagram is
    // counted under one reason.
    sender.send(port, ts_packets(counting(3000, 7))); // longer than the receive: dropped, not cut
    sender.send(port, last);
    const std::string expected = text_of(first) + text_of(last);
    // The datagrams queue on one socket, so once `last` is in the capture the empty and the
    // oversized one before it have been dealt with too.
    ASSERT_TRUE(board.wait_for_capture(expected.size()));
    // SIGINT is seen once the datagram that is waited for has been handled.
    tsfeed->signal(SIGINT);
    // Gives the signal time to be noted before the next datagram. If `after` were handled first,
    // the loop would go back to waiting and nothing more would come to wake it.
    usleep(100000);
    const auto after = ts_packets(counting(376, 3));
    sender.send(port, after);
    const RunResult result = tsfeed->finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err,
              "Datagram longer than 2048 bytes dropped\n"
              "Datagrams dropped: 1 (0 not whole TS packets, 1 longer than 2048 bytes)\n");
    // `after` is in the capture as well: the datagram that wakes the interrupted loop is still
    // written before the mode ends.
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

// GoogleTest finds this by argument-dependent lookup when it prints the parameter of a failed
// test. Without it the struct would be shown as raw bytes.
void PrintTo(const SecondInterrupt &c, std::ostream *out) {
    *out << c.mode << " " << strsignal(c.first) << ", " << strsignal(c.second);
}

class TsfeedReceiveSecondInterrupt : public TsfeedReceive,
                                     public ::testing::WithParamInterface<SecondInterrupt> {};

// Looks without reaping: WNOWAIT leaves the child waitable, so that finish() can still collect its
// status. With WNOHANG, waitid also returns 0 when the child is still running, and then si_pid
// keeps the 0 set here; hence the comparison with `pid`.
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
    const auto payload = ts_packets(counting(1316, 4));
    // Both modes write the same bytes to the device, as RTP mode strips the header. The wait and
    // the final comparison can therefore use `payload` for either.
    sender.send(port, std::string(c.mode) == "-r" ? rtp_packet(1, payload) : payload);
    ASSERT_TRUE(board.wait_for_capture(payload.size()));
    tsfeed->signal(c.first);
    // Two signals sent close together may merge into one, and an emulated
    // program may take a while to see the first: repeat the second until
    // the process has gone. Without a one-shot handler it never goes.
    bool ended = false;
    // At most 100 rounds of about 51 ms, some 5 seconds. The signal is sent only while the process
    // has not ended, and the short sleep after it lets the signal take effect before the next
    // look.
    for (int i = 0; i < 100 && !ended; ++i) {
        usleep(50000);
        if (!has_ended(tsfeed->pid()))
            tsfeed->signal(c.second);
        usleep(1000);
        ended = has_ended(tsfeed->pid());
    }
    EXPECT_TRUE(ended) << "still waiting after the second signal";
    const RunResult result = tsfeed->finish(1s);
    // The process must die of the second signal itself, not exit with a status. In the mixed cases
    // this also tells the two apart: SIGTERM then SIGHUP has to report SIGHUP.
    EXPECT_EQ(result.signal, c.second);
    EXPECT_EQ(board.capture(), text_of(payload));
}

INSTANTIATE_TEST_SUITE_P(Modes, TsfeedReceiveSecondInterrupt,
                         ::testing::Values(SecondInterrupt{"-s", SIGINT, SIGINT},
                                           SecondInterrupt{"-r", SIGINT, SIGINT},
                                           SecondInterrupt{"-s", SIGTERM, SIGHUP},
                                           SecondInterrupt{"-r", SIGHUP, SIGTERM}),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so "-s"
                             // and "-r" are spelled as words. The signal descriptions are single
                             // words, which gives names such as RtpHangupThenTerminated.
                             const std::string mode =
                                 std::string(info.param.mode) == "-s" ? "Raw" : "Rtp";
                             return mode + strsignal(info.param.first) + "Then" +
                                    strsignal(info.param.second);
                         });

TEST_F(TsfeedReceive, RtpModeWritesCheckedPayloadsInSequence) {
    auto tsfeed = start({"-r", std::to_string(port)});
    ASSERT_TRUE(wait_until_bound(port, 5s));
    // The header carries the bytes 01 02 00 00. The message shows them read in little-endian
    // order, 0x00000201. In the same way 0x0A000000 further down is announced as 0xa.
    const uint32_t ssrc = 0x01020000; // announced as 0x201
    std::string expected;
    // 12 is left out. Number 13 then brings the "expect seqno 12 got 13" message and its payload
    // is not written, but counting resumes from it, so 14 is accepted without a message.
    for (const int sequence : {10, 11, 13, 14}) {
        const auto payload = counting(1316, static_cast<uint8_t>(sequence));
        sender.send(port, rtp_packet(static_cast<uint16_t>(sequence), payload, ssrc));
        if (sequence != 13)
            expected += text_of(payload);
    }
    // Rejected for its payload type, and it does not use up number 15: the `extended` packet below
    // carries 15 again and is taken as the next in sequence.
    sender.send(port, rtp_packet(15, counting(188, 1), ssrc, 96));
    // Three bytes cannot hold the 12-byte fixed header. Neither this packet nor the one with
    // payload type 96 enters the "Datagrams dropped" summary, which counts by size only.
    sender.send(port, {0x80, 33, 0});
    auto extended = rtp_packet(15, counting(188, 5), ssrc);
    extended[0] |= 0x10; // the extension header goes to the device as data
    sender.send(port, extended);
    expected += text_of(counting(188, 5));
    // Longer than the RTP receive: dropped whole before the RTP check.
    sender.send(port, rtp_packet(16, counting(1381, 6), ssrc));
    ASSERT_TRUE(board.wait_for_capture(expected.size()));
    tsfeed->signal(SIGINT);
    usleep(100000);
    // Wakes the loop after the interrupt and changes the source at the same time. The change is
    // reported in two messages, and the payload is still written.
    sender.send(port, rtp_packet(16, counting(188, 2), 0x0A000000));
    expected += text_of(counting(188, 2));
    const RunResult result = tsfeed->finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "New ssrc = 0x201 - LOCKED\n"
                          "RTP lost packets: expect seqno 12 got 13\n"
                          "RTP paytype 96 is not 33\n"
                          "Length 3 less than fixed header 12\n"
                          "Datagram longer than 1392 bytes dropped\n"
                          "RTP ssrc 0x201 changed to 0xa\n"
                          "New ssrc = 0xa - LOCKED\n"
                          "Datagrams dropped: 1 (0 not whole TS packets, 1 longer than 1392 "
                          "bytes)\n");
    EXPECT_EQ(board.capture(), expected);
}

TEST_F(TsfeedReceive, FailedReceiveEndsWithItsErrorNumber) {
    for (const std::string mode : {"-s", "-r"}) {
        TempDir dir;
        const RunResult result =
            run(under_boardsim(dir.file("board"), {"--faults", "socket.recv=ECONNREFUSED"},
                               {TSFEED_PATH, mode, std::to_string(port)}),
                {}, 10s);
        // Here the exit status is the errno of the failed receive, where an option or device error
        // gives 1.
        EXPECT_EQ(result.exit_status, ECONNREFUSED) << mode;
        // The size in the message is the receive size of the mode, the same limit above which a
        // datagram counts as too long.
        EXPECT_EQ(result.err, "Cannot recv " + std::string(mode == "-s" ? "2048" : "1392") +
                                  " bytes from UDP socket: Connection refused\n");
    }
}

TEST_F(TsfeedReceive, DeviceWriteFailuresEndTheReceiveMode) {
    // For a short write the status comes from the length that was asked for, not from the 658
    // bytes written: 1316 cut to 8 bits is 1316 - 5 * 256 = 36.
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
        const auto payload = ts_packets(counting(1316, 0));
        sender.send(port, c.mode == "-s" ? payload : rtp_packet(1, payload));
        // No signal is sent: the failed write has to end the process by itself.
        const RunResult result = tsfeed.finish(10s);
        EXPECT_EQ(result.exit_status, c.status) << c.faults;
        EXPECT_EQ(result.err, c.err) << c.faults;
    }
}

TEST_F(TsfeedReceive, SocketSetUpFailures) {
    // Something else holds a port above 32767 without SO_REUSEADDR: the
    // message names it as it is, not as a signed 16-bit number.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    uint16_t held = 0;
    // A failed bind leaves the socket unbound, so the same socket can try the next port. As a
    // signed 16-bit number 40000 would print as -25536, which is what the message must not show.
    for (uint16_t port = 40000; held == 0 && port < 40100; ++port) {
        address.sin_port = htons(port);
        if (bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            held = port;
    }
    ASSERT_NE(held, 0) << "no free port from 40000 to 40099";
    const std::string h = std::to_string(held);
    const std::string in_use = "bind(udp, " + h + ") failed: Address already in use\n";
    struct Case {
        std::vector<std::string> args;
        std::string faults;
        int status;
        std::string err;
    };
    // The same socket fault ends a plain receive mode with its errno but the offload mode (-h)
    // with 1. A device that cannot be opened gives 1 in both. Some messages have no newline at the
    // end, and the comparison is exact.
    std::vector<Case> cases = {
        {{"-r", "5000"},
         "socket.create=EMFILE",
         EMFILE,
         "Cannot open UDP socket: Too many open files\n"},
        // Only a socket that joins a group shares its port.
        {{"-s", "5000", "--group", "239.255.4.5"},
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
    // A real conflict with `holder` instead of a simulated fault, so the fault list is empty. Both
    // modes end with 1 here.
    cases.push_back({{"-s", h}, "", 1, in_use});
    cases.push_back({{"-h", "1", "-r", h}, "", 1, in_use});
    for (const Case &c : cases) {
        TempDir dir;
        std::vector<std::string> argv = {TSFEED_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = run_on_board(dir.file("board"), c.faults, argv, 10s);
        EXPECT_EQ(result.exit_status, c.status) << c.args[0] << " " << c.faults;
        EXPECT_EQ(result.err, c.err) << c.args[0] << " " << c.faults;
    }
    // Kept open until now, because the two cases on the held port need it to be taken.
    close(holder);
}

// The port travels as 16 bits: 65536 above a port names the same port.
TEST_F(TsfeedReceive, PortAbove65535ReceivesOnItsLow16Bits) {
    ASSERT_NE(port, 0);
    // The sum is computed as int and does not wrap: port 40000 is passed as "105536", whose low 16
    // bits are 40000 again.
    Process receiver(board.argv(TSFEED_PATH, {"-s", std::to_string(port + 65536)}));
    // The text after << is evaluated only if the assertion fails, so finish() does not end the
    // receiver in a good run.
    ASSERT_TRUE(wait_until_bound(port, 5s)) << receiver.finish(1s).err;
    const auto datagram = ts_packets(counting(1316, 'A'));
    sender.send(port, datagram);
    ASSERT_TRUE(board.wait_for_capture(datagram.size()));
    receiver.signal(SIGINT);
    const auto last = ts_packets(counting(188, 'x'));
    sender.send(port, last); // the interrupt is seen after this one
    const RunResult result = receiver.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(board.capture(), text_of(datagram) + text_of(last));
}

// -s after -r takes the port but keeps RTP: only the payload goes in.
TEST_F(TsfeedReceive, LaterRawPortKeepsTheRtpFlag) {
    ASSERT_NE(port, 0);
    // The cast matters near the top of the range, where adding 2 wraps: 65535 becomes 1.
    const auto other = static_cast<uint16_t>(port + 2);
    Process receiver(
        board.argv(TSFEED_PATH, {"-r", std::to_string(other), "-s", std::to_string(port)}));
    // Waiting on `port` and not on `other` shows that the later option decided the port.
    ASSERT_TRUE(wait_until_bound(port, 5s)) << receiver.finish(1s).err;
    const std::string payload = text_of(counting(1316, 'a'));
    sender.send(port, rtp_packet(7, bytes_of(payload)));
    ASSERT_TRUE(board.wait_for_capture(payload.size()));
    receiver.signal(SIGINT);
    // A payload of one byte is written too: the rule of whole TS packets belongs to raw mode.
    // Number 8 follows 7, so no loss is reported.
    sender.send(port, rtp_packet(8, bytes_of("y")));
    const RunResult result = receiver.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "New ssrc = 0x44332211 - LOCKED\n");
    EXPECT_EQ(board.capture(), payload + "y");
}

// The suffix @3 makes the third call fail, so each run handles two datagrams and then ends without
// a signal.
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
        // A board, port and sender for each case hide those of the fixture, so the capture holds
        // only what this case wrote.
        const SimulatedBoard fresh(dir.file("board"));
        const uint16_t port = free_udp_port();
        Process tsfeed(under_boardsim(fresh.dir(), {"--faults", c.faults},
                                      {TSFEED_PATH, c.mode, std::to_string(port)}));
        ASSERT_TRUE(wait_until_bound(port, 5s));
        UdpSender sender;
        std::string sent;
        // Four datagrams, 'a' to 'd': two are written, the third meets the fault, and the fourth
        // shows that nothing is written afterwards. The letter codes 97 to 100 also serve as RTP
        // sequence numbers, consecutive so that no loss message appears.
        for (char fill = 'a'; fill < 'e'; ++fill) {
            std::string payload = std::string(1316, fill);
            for (size_t at = 0; at < payload.size(); at += 188)
                payload[at] = 0x47; // whole TS packets, which raw mode requires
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

// A socket bound to `address` on a free port, to send from.
class BoundSender {
  public:
    // The port is left at 0, so the kernel picks a free one at bind, and getsockname then reads
    // back which.
    explicit BoundSender(const char *address) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        inet_pton(AF_INET, address, &where.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr *>(&where), sizeof where);
        socklen_t length = sizeof where;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&where), &length);
        port_ = ntohs(where.sin_port);
    }
    ~BoundSender() { close(fd_); }
    // The destructor closes the socket, so a copy would close the same descriptor twice.
    BoundSender(const BoundSender &) = delete;
    BoundSender &operator=(const BoundSender &) = delete;
    uint16_t port() const { return port_; }
    // The destination address is a parameter because the test also sends to 127.0.0.2. The source
    // stays the bound address and port.
    void send(const char *to, uint16_t port, const std::vector<uint8_t> &datagram) const {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        inet_pton(AF_INET, to, &where.sin_addr);
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&where),
               sizeof where);
    }

  private:
    int fd_;
    uint16_t port_ = 0;
};

// Each of b, c and d differs from a in one respect: b comes from another host, c from another port
// of the same host, and d goes to another local address. Which of them reach the capture shows
// what an option filters on.
TEST_F(TsfeedReceive, FromAndBindKeepOtherSendersOut) {
    const BoundSender chosen("127.0.0.1"), other_port("127.0.0.1"), other_host("127.0.0.2");
    const auto a = ts_packets(counting(188, 1)), b = ts_packets(counting(188, 2)),
               c = ts_packets(counting(188, 3)), d = ts_packets(counting(188, 4));
    struct Case {
        std::string option; // empty: none
        std::string expected;
    };
    // Listed in the order of sending: b, c, d, a.
    const Case cases[] = {
        {"", text_of(b) + text_of(c) + text_of(d) + text_of(a)},
        // The connected socket also takes only the local address the
        // sender is reached from: d, sent to 127.0.0.2, stays out.
        {"--from=127.0.0.1:" + std::to_string(chosen.port()), text_of(a)},
        {"--from=127.0.0.1", text_of(c) + text_of(a)},
        {"--bind=127.0.0.1", text_of(b) + text_of(c) + text_of(a)},
    };
    for (const Case &test : cases) {
        TempDir dir;
        const SimulatedBoard fresh(dir.file("board"));
        std::vector<std::string> args = {"-s", std::to_string(port)};
        if (!test.option.empty())
            args.push_back(test.option);
        Process tsfeed(fresh.argv(TSFEED_PATH, args));
        ASSERT_TRUE(wait_until_bound(port, 5s)) << test.option;
        // Applies only to the --from cases. Between bind and connect the socket would still queue
        // datagrams from any sender, and b or c could slip in.
        ASSERT_TRUE(test.option.rfind("--from", 0) != 0 || wait_until_connected(port, 5s));
        other_host.send("127.0.0.1", port, b);
        other_port.send("127.0.0.1", port, c);
        chosen.send("127.0.0.2", port, d);
        chosen.send("127.0.0.1", port, a);
        // `a` is sent last and every option lets it in, so when it has arrived the others have
        // been either written or kept out.
        EXPECT_TRUE(fresh.wait_for_capture(test.expected.size())) << test.option;
        tsfeed.signal(SIGINT);
        usleep(100000);
        chosen.send("127.0.0.1", port, a); // the interrupt is seen after this one
        const RunResult result = tsfeed.finish(10s);
        EXPECT_EQ(result.exit_status, 0) << test.option;
        EXPECT_EQ(result.err, "") << test.option;
        // `a` appears twice at the end, the second time from the datagram that wakes the
        // interrupted loop.
        EXPECT_EQ(fresh.capture(), test.expected + text_of(a)) << test.option;
    }
}

TEST_F(TsfeedReceive, FromAndBindTakeDottedAddressesOnly) {
    const std::pair<const char *, const char *> cases[] = {
        {"--from=10.1", "--from 10.1: give the sender as a dotted IPv4 address and an optional "
                        ":port\n"},
        {"--from=127.0.0.1:0", "--from 127.0.0.1:0: give the sender as a dotted IPv4 address and "
                               "an optional :port\n"},
        {"--from=127.0.0.1:65536", "--from 127.0.0.1:65536: give the sender as a dotted IPv4 "
                                   "address and an optional :port\n"},
        {"--from=239.1.1.1", "--from 239.1.1.1: give the sender as a dotted IPv4 address and an "
                             "optional :port\n"},
        {"--bind=0x7f.1", "--bind 0x7f.1: not a dotted IPv4 address\n"},
    };
    for (const auto &[option, message] : cases) {
        TempDir dir;
        const RunResult result =
            run_on_board(dir.file("board"), "", {TSFEED_PATH, "-s", "5000", option}, 10s);
        EXPECT_EQ(result.exit_status, 1) << option;
        EXPECT_EQ(result.err, message) << option;
    }
}

// Resident memory of process `pid` in KiB, from /proc.
long resident_kib(pid_t pid) {
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    // Skips the 6 characters of "VmRSS:"; stol passes over the blanks and stops at the unit. -1
    // means there is no such line.
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// Junk datagrams beside a 10 Mbit/s stream, with standard error going to a
// reader that takes about 11.5 kB a second, as a 115200-baud console does.
TEST_F(TsfeedReceive, AFloodOfJunkBesideTheStreamCostsNoGoodDatagram) {
    int console[2];
    // Close-on-exec keeps both ends out of the child. It gets its standard error by opening the
    // /proc path instead, so this process must hold the write end until then.
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
    fcntl(console[1], F_SETPIPE_SZ, 4096); // about what a serial driver buffers
    const std::string console_path =
        "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(console[1]);
    // The last "sh" becomes $0 and the words added below become "$@". Because of exec the command
    // takes over the shell's process id, so signals and the memory reading do not go to a shell in
    // between.
    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" 2>" + console_path, "sh"};
    for (const std::string &word : board.argv(TSFEED_PATH, {"-s", std::to_string(port)}))
        argv.push_back(word);
    Process tsfeed(argv);
    // Stored and not asserted at once, so that the write end is closed in either case. The reader
    // sees the end of the pipe only when every write end is closed.
    const bool bound = wait_until_bound(port, 5s);
    close(console[1]); // the shell has opened its own by now
    ASSERT_TRUE(bound);
    // Atomic because the main thread reads it while the reader is running. `shown` has no such
    // protection and is looked at only after the join.
    std::atomic<size_t> console_bytes{0};
    std::string shown;
    std::thread reader([&] {
        // 1150 bytes every 100 ms make the 11,500 bytes a second.
        char buffer[1150];
        for (int i = 0; i < 600; ++i) { // 60 s at most
            const ssize_t got = read(console[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            shown.append(buffer, static_cast<size_t>(got));
            console_bytes += static_cast<size_t>(got);
            usleep(100000);
        }
    });

    // 3 s of 1316-byte datagrams at 10 Mbit/s (950 a second), each numbered,
    // with 2 junk datagrams after each (1,900 a second).
    std::string expected;
    const auto start = std::chrono::steady_clock::now();
    long rss_early = -1;
    for (int i = 0; i < 2850; ++i) {
        // Each time is counted from `start`, so a late round does not delay those after it. 2850
        // rounds of 1053 microseconds take 3.0 seconds.
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1053));
        auto datagram = ts_packets(counting(1316, static_cast<uint8_t>(i)));
        // The low byte of `i` repeats after 256 datagrams. With the high byte here, numbers 0 and
        // 256 differ, and a lost, repeated or swapped datagram shows in the comparison.
        datagram[1] = static_cast<uint8_t>(i >> 8);
        sender.send(port, datagram);
        expected += text_of(datagram);
        sender.send(port, {0x47, 1, 2});
        // One byte more than a TS packet, so this and the 3-byte datagram are both refused as not
        // whole packets.
        sender.send(port, ts_packets(counting(189, 9)));
        // About 0.3 s into the flood, so that memory taken at start-up is not counted as growth.
        if (i == 300)
            rss_early = resident_kib(tsfeed.pid());
    }
    const long rss_late = resident_kib(tsfeed.pid());
    ASSERT_TRUE(board.wait_for_capture(expected.size()));
    const size_t console_during_flood = console_bytes;
    tsfeed.signal(SIGINT);
    usleep(100000);
    const auto last = ts_packets(counting(188, 5));
    sender.send(port, last);
    const RunResult result = tsfeed.finish(30s);
    // Must come before `shown` is read and the read end is closed. The reader stops when tsfeed
    // has gone and the pipe is empty, or after its 600 rounds.
    reader.join();
    close(console[0]);

    EXPECT_EQ(result.exit_status, 0);
    // Compared as a bool, since a failure would otherwise print two strings of about 3.7 MB.
    EXPECT_TRUE(board.capture() == expected + text_of(last))
        << "the capture lost or changed good datagrams";
    // The console took what it could; memory stayed where it was.
    EXPECT_LE(console_during_flood, 4u * 11500 + 4096 + 16384);
    // 158,480 bytes for the whole run. One 50-byte line for each of the 5,700 junk datagrams would
    // be 285,000, so the messages have to be summed up to stay below.
    EXPECT_LE(shown.size(), 12u * 11500 + 4096 + 16384);
    EXPECT_NE(shown.find(" more like it in the last "), std::string::npos) << shown;
    // Position 0: the first dropped datagram is reported in full, before any summing up.
    EXPECT_EQ(shown.find("Datagram of 3 bytes dropped: not whole TS packets\n"), 0u);
    // Also catches the -1 of a reading that failed, which would make the difference below
    // meaningless.
    ASSERT_GT(rss_early, 0);
    EXPECT_LT(rss_late - rss_early, 1024) << rss_early << " KiB, then " << rss_late << " KiB";
}

} // namespace
