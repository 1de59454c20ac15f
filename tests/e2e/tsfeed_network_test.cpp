// tsfeed's network modes under the board simulator, fed from 127.0.0.1.
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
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

// Runs tsfeed as a child process under the board simulator, feeds it UDP datagrams over loopback
// and compares its exit status, output and the simulated device's files with exact expectations. A
// test that streams data waits until the port is bound, since earlier datagrams would be lost, and
// then polls the device capture to learn that its data was handled. The plain receive modes notice
// an interrupt only after one more datagram, so those tests signal, pause, send a last datagram
// and then collect the result. The offload modes end on the signal alone. Tests that loop over
// cases give each one its own board directory, so captures and event logs never mix.
std::vector<uint8_t> bytes(size_t count, uint8_t first) {
    std::vector<uint8_t> data(count);
    // The cast wraps at 256, so a count of 3 from 255 gives 255, 0, 1. Different first values make
    // datagrams of equal length distinguishable in the capture.
    for (size_t i = 0; i < count; ++i)
        data[i] = static_cast<uint8_t>(first + i);
    return data;
}

// Copies by iterator range, so zero bytes survive and the result compares with a binary capture by
// both length and content.
std::string text(const std::vector<uint8_t> &data) {
    return std::string(data.begin(), data.end());
}

class TsfeedNetworkTest : public ::testing::Test {
  protected:
    // The launcher options go to the simulator, such as faults to inject, while args go to tsfeed
    // itself. The board directory is the fixture's, which is where board() and wait_for_capture()
    // look.
    std::unique_ptr<Process> start(const std::vector<std::string> &args,
                                   const std::vector<std::string> &launcher_options = {}) {
        std::vector<std::string> argv = {TSFEED_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Process>(
            under_boardsim(state.file("board"), launcher_options, argv));
    }
    std::string board(const std::string &file) const { return state.file("board/" + file); }
    // Polls up to 500 times at 10 ms, about 5 seconds. A capture larger than asked for also counts
    // as success, so callers still compare the content afterwards to catch unwanted data.
    bool wait_for_capture(size_t size) {
        for (int i = 0; i < 500; ++i) {
            if (read_file(board("tsdma0.out")).size() >= size)
                return true;
            usleep(10000);
        }
        return false;
    }
    // Belongs to the fixture and so outlives any process held by a test body, which keeps the
    // board directory in place while tsfeed runs.
    TempDir state;
    UdpSender sender;
    uint16_t port = free_udp_port();
};

TEST_F(TsfeedNetworkTest, RawModeWritesWholeDatagramsUntilInterrupted) {
    auto tsfeed = start({"-s", std::to_string(port)});
    ASSERT_TRUE(wait_until_bound(port, 5s));
    const auto first = ts_packets(bytes(188, 1)), last = ts_packets(bytes(1316, 9));
    sender.send(port, first);
    sender.send(port, {});                         // a zero-length write, and reception goes on
    sender.send(port, ts_packets(bytes(3000, 7))); // longer than the receive: dropped, not cut
    sender.send(port, last);
    // Neither the empty nor the overlong datagram leaves a byte in the capture, so the first and
    // last payloads must be adjacent.
    const std::string expected = text(first) + text(last);
    ASSERT_TRUE(wait_for_capture(expected.size()));
    // SIGINT is seen once the datagram that is waited for has been handled.
    tsfeed->signal(SIGINT);
    // Gives the signal time to arrive before the next datagram. If the datagram were handled
    // first, the loop would go back to waiting and nothing more would be sent to end it.
    usleep(100000);
    const auto after = ts_packets(bytes(376, 3));
    sender.send(port, after);
    const RunResult result = tsfeed->finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    // The overlong datagram is reported when it is dropped and again in the closing totals. The
    // empty one appears in neither.
    EXPECT_EQ(result.err,
              "Datagram longer than 2048 bytes dropped\n"
              "Datagrams dropped: 1 (0 not whole TS packets, 1 longer than 2048 bytes)\n");
    // The datagram that wakes the interrupted loop is still written before the program ends.
    EXPECT_EQ(read_file(board("tsdma0.out")), expected + text(after));
}

// Ctrl-C twice: the first SIGINT only asks the loop to stop after the next
// datagram, the second ends a receive that no datagram will ever wake.
class TsfeedSecondInterrupt : public TsfeedNetworkTest,
                              public ::testing::WithParamInterface<const char *> {};

bool has_ended(pid_t pid) {
    // Zeroed because waitid() also returns 0 when WNOHANG finds the child still running; si_pid
    // then stays 0 and the comparison below gives false.
    siginfo_t info{};
    // WNOWAIT leaves an ended child unreaped, so finish() can still collect its status later.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

TEST_P(TsfeedSecondInterrupt, EndsAWaitingReceiveAtOnce) {
    auto tsfeed = start({GetParam(), std::to_string(port)});
    ASSERT_TRUE(wait_until_bound(port, 5s));
    // A handled datagram proves the loop, and so its handler, is running.
    const auto payload = ts_packets(bytes(1316, 4));
    // The RTP mode needs a header in front of the payload. The capture holds the bare payload in
    // both modes, so the checks below are shared.
    sender.send(port, std::string(GetParam()) == "-r" ? rtp_packet(1, payload) : payload);
    ASSERT_TRUE(wait_for_capture(payload.size()));
    tsfeed->signal(SIGINT);
    // Two signals sent close together may merge into one, and an emulated
    // program may take a while to see the first: repeat the second until
    // the process has gone. Without a one-shot handler it never goes.
    bool ended = false;
    // Each round takes about 51 ms, which bounds the wait at roughly 5 seconds.
    for (int i = 0; i < 100 && !ended; ++i) {
        usleep(50000);
        // Checked again before each repeat, so that no signal is sent to a process already seen to
        // have ended.
        if (!has_ended(tsfeed->pid()))
            tsfeed->signal(SIGINT);
        usleep(1000);
        ended = has_ended(tsfeed->pid());
    }
    EXPECT_TRUE(ended) << "still waiting after the second SIGINT";
    const RunResult result = tsfeed->finish(1s);
    // The process must die of the signal itself rather than exit normally, which shows that the
    // second SIGINT met the default action.
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(read_file(board("tsdma0.out")), text(payload));
}

INSTANTIATE_TEST_SUITE_P(Modes, TsfeedSecondInterrupt, ::testing::Values("-s", "-r"),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so the option text with its dash cannot be used.
                             return std::string(info.param) == "-s" ? "Raw" : "Rtp";
                         });

TEST_F(TsfeedNetworkTest, RtpModeWritesCheckedPayloadsInSequence) {
    auto tsfeed = start({"-r", std::to_string(port)});
    ASSERT_TRUE(wait_until_bound(port, 5s));
    // The program prints the four SSRC bytes in reverse order: 01 02 00 00 becomes 0x00000201. In
    // the same way 0x0A000000 is shown as 0xa further down.
    const uint32_t ssrc = 0x01020000; // announced as 0x201
    std::string expected;
    // Number 12 is left out. Packet 13 reveals the gap and is reported but not written, while 14
    // is in sequence again, so the payloads of 10, 11 and 14 are expected.
    for (const int sequence : {10, 11, 13, 14}) {
        const auto payload = bytes(1316, static_cast<uint8_t>(sequence));
        sender.send(port, rtp_packet(static_cast<uint16_t>(sequence), payload, ssrc));
        if (sequence != 13)
            expected += text(payload);
    }
    // A wrong payload type is refused without using up its sequence number: the valid packet 15
    // that follows is accepted with no loss reported.
    sender.send(port, rtp_packet(15, bytes(188, 1), ssrc, 96));
    // Three bytes cannot hold the 12-byte fixed RTP header, so the length check must reject this
    // before other fields are looked at.
    sender.send(port, {0x80, 33, 0});
    auto extended = rtp_packet(15, bytes(188, 5), ssrc);
    extended[0] |= 0x10; // the extension header goes to the device as data
    sender.send(port, extended);
    expected += text(bytes(188, 5));
    // Longer than the RTP receive: dropped whole before the RTP check.
    sender.send(port, rtp_packet(16, bytes(1381, 6), ssrc));
    ASSERT_TRUE(wait_for_capture(expected.size()));
    tsfeed->signal(SIGINT);
    usleep(100000);
    // Serves two purposes: it wakes the loop so that the interrupt is noticed, and it changes the
    // SSRC, which must be announced and locked onto with the payload still written.
    sender.send(port, rtp_packet(16, bytes(188, 2), 0x0A000000));
    expected += text(bytes(188, 2));
    const RunResult result = tsfeed->finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    // The 1381-byte payload plus its 12-byte header makes 1393 bytes, one more than the receive
    // takes. The closing total counts only that datagram; the RTP refusals have their own messages
    // and are not included.
    EXPECT_EQ(result.err,
              "New ssrc = 0x201 - LOCKED\n"
              "RTP lost packets: expect seqno 12 got 13\n"
              "RTP paytype 96 is not 33\n"
              "Length 3 less than fixed header 12\n"
              "Datagram longer than 1392 bytes dropped\n"
              "RTP ssrc 0x201 changed to 0xa\n"
              "New ssrc = 0xa - LOCKED\n"
              "Datagrams dropped: 1 (0 not whole TS packets, 1 longer than 1392 bytes)\n");
    EXPECT_EQ(read_file(board("tsdma0.out")), expected);
}

TEST_F(TsfeedNetworkTest, FailedReceiveEndsWithItsErrorNumber) {
    for (const std::string mode : {"-s", "-r"}) {
        TempDir dir;
        // The injected fault makes the receive fail by itself, so no datagram or signal is needed
        // to end the run.
        const RunResult result =
            run(under_boardsim(dir.file("board"), {"--faults", "socket.recv=ECONNREFUSED"},
                               {TSFEED_PATH, mode, std::to_string(port)}),
                {}, 10s);
        // The exit status is the error number itself, not a general 1.
        EXPECT_EQ(result.exit_status, ECONNREFUSED) << mode;
        EXPECT_EQ(result.err, "Cannot recv " + std::string(mode == "-s" ? "2048" : "1392") +
                                  " bytes from UDP socket: Connection refused\n");
    }
}

TEST_F(TsfeedNetworkTest, DeviceWriteFailuresEndTheReceiveMode) {
    struct Case {
        std::string mode;
        std::string faults;
        int status;
        std::string err;
    };
    // An exit status keeps only its low 8 bits. The short write ends with the requested length,
    // 1316, which arrives as 1316 - 5 * 256 = 36, whereas the message gives the 658 bytes that
    // were written.
    const Case cases[] = {
        {"-s", "tsdma0.write=EIO", EIO, "Cannot write 1316 bytes to tsdam: Input/output error\n"},
        {"-r", "tsdma0.short_write", 1316 - 1280,
         "New ssrc = 0x44332211 - LOCKED\nCannot write 1316 bytes to tsdam: only wrote 658\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // Declared after the directory and therefore destroyed before it. The cases share one
        // port, so each process has to be gone before the next one binds.
        Process tsfeed(under_boardsim(dir.file("board"), {"--faults", c.faults},
                                      {TSFEED_PATH, c.mode, std::to_string(port)}));
        ASSERT_TRUE(wait_until_bound(port, 5s));
        const auto payload = ts_packets(bytes(1316, 0));
        sender.send(port, c.mode == "-s" ? payload : rtp_packet(1, payload));
        // No interrupt is sent: the failed write alone must end the program within the time limit.
        const RunResult result = tsfeed.finish(10s);
        EXPECT_EQ(result.exit_status, c.status) << c.faults;
        EXPECT_EQ(result.err, c.err) << c.faults;
    }
}

TEST_F(TsfeedNetworkTest, SocketSetUpFailures) {
    // Something else holds port 40000 without SO_REUSEADDR.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(40000);
    // False when some other program already has the port. The cases that rely on this socket are
    // then left out instead of failing for an unrelated reason.
    const bool held = bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    struct Case {
        std::vector<std::string> args;
        std::string faults;
        int status;
        std::string err;
    };
    // Failures to create or configure the socket exit with the error number in the plain modes but
    // with 1 under -h. Failures to open the device or bind the port exit with 1 in both. Some
    // messages end without a newline, and the comparison is exact.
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
    // The message prints the port as a signed 16-bit number: 40000 - 65536 = -25536.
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
    // The port has to stay taken until every case has run, so the holder is closed only here.
    close(holder);
}

TEST_F(TsfeedNetworkTest, OffloadHandsOverTheRequestedSockets) {
    struct Case {
        std::vector<std::string> args;
        std::string pattern;
    };
    const std::string p = std::to_string(port);
    const std::string p2 = std::to_string(port + 2), p4 = std::to_string(port + 4);
    // Descriptor numbers vary between runs and are matched as digits. The FEC sockets sit 2 and 4
    // above the media port modulo 65536: from 65534 that gives 0 and 2. Asking for 5 FEC streams
    // yields the same two sockets as asking for 2.
    const Case cases[] = {
        {{"-h", "1", "-r", p}, "rtp=1 source=1 option_m=16 media=\\d+@" + p + " fec1=-1 fec2=-1"},
        {{"-h", "7", "-m", "3", "-F", "1", "-s", p},
         "rtp=0 source=7 option_m=3 media=\\d+@" + p + " fec1=\\d+@" + p2 + " fec2=-1"},
        {{"-h", "1", "-F", "2", "-r", p},
         "rtp=1 source=1 option_m=16 media=\\d+@" + p + " fec1=\\d+@" + p2 + " fec2=\\d+@" + p4},
        {{"-h", "-1", "-F", "5"}, // no port given: -1, that is 65535; +2 and +4 wrap
         "rtp=0 source=-1 option_m=16 media=\\d+@65535 fec1=\\d+@1 fec2=\\d+@3"},
        {{"-h", "1", "-F", "2", "-s", "65534"}, // FEC1 on port 0: any free port
         "rtp=0 source=1 option_m=16 media=\\d+@65534 fec1=\\d+@\\d+ fec2=\\d+@2"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::vector<std::string> argv = {TSFEED_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process tsfeed(under_boardsim(dir.file("board"), {}, argv));
        // The interrupt must not come before the sockets are handed over, or the enable request
        // expected below might never be logged. The event log shows that moment without any
        // traffic.
        ASSERT_TRUE(wait_for_file_text(dir.file("board/events.log"), "SET_SOCKET enable=1", 5s))
            << c.pattern;
        tsfeed.signal(SIGINT);
        const RunResult result = tsfeed.finish(10s);
        EXPECT_EQ(result.exit_status, 0) << c.pattern;
        const std::string events = read_file(dir.file("board/events.log"));
        // Searching lets other events come before the two clear requests, but the four lines must
        // follow one another directly, and the disable request must repeat the same settings and
        // ports as the enable request.
        const std::regex expected("tsdma0 CLEAR_CHANNEL_STATS\ntsdma0 CLEAR_GLOBAL_STATS\n"
                                  "tsdma0 SET_SOCKET enable=1 " +
                                  c.pattern + "\ntsdma0 SET_SOCKET enable=0 " + c.pattern + "\n$");
        EXPECT_TRUE(std::regex_search(events, expected)) << events;
    }
}

TEST_F(TsfeedNetworkTest, OffloadShowsTheDriverStatistics) {
    auto tsfeed = start({"-h", "1", "-F", "2", "-r", std::to_string(port)});
    // Three rates of 7 characters each fill 21 columns, and 21 backspaces bring the cursor back so
    // that the next display overwrites them.
    const std::string first_display = "0.00   0.00   0.00   " + std::string(21, '\b');
    ASSERT_TRUE(tsfeed->wait_for_output(first_display, 5s));
    std::string expected;
    for (int sequence = 100; sequence < 110; ++sequence) {
        if (sequence == 104)
            continue; // lost on the way
        const auto payload = bytes(7 * 188, static_cast<uint8_t>(sequence));
        std::vector<uint8_t> frame = payload;
        for (int p = 0; p < 7; ++p)
            frame[static_cast<size_t>(p) * 188] = 0x47;
        sender.send(port, rtp_packet(static_cast<uint16_t>(sequence), frame));
        expected += text(frame);
    }
    // Waiting for this line ensures that a running display has shown the loss before the
    // interrupt. Otherwise the final display could be the only one to list it, and the search for
    // two occurrences would fail.
    ASSERT_TRUE(tsfeed->wait_for_output("\nAV-Data Packets lost = 1\n", 10s));
    tsfeed->signal(SIGINT);
    const RunResult result = tsfeed->finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // The first display follows the snapshot at once and shows only the rates.
    EXPECT_EQ(result.out.rfind(first_display, 0), 0u) << result.out;
    // The changes appear once, in the display after they happened.
    for (const std::string line :
         {"\nState = LOCKED\n", "\nTS packet size = 188\n", "\nTS packet per Frame = 7\n",
          "\nAV-Data Packets dropped = 1\n", "\nAV-Data Packets lost = 1\n"}) {
        const size_t first = result.out.find(line);
        ASSERT_NE(first, std::string::npos) << line;
        // Starting one character later skips only the leading newline of the first match.
        // Neighbouring lines share a newline, so a repeat directly after the first is still found.
        const size_t second = result.out.find(line, first + 1);
        ASSERT_NE(second, std::string::npos) << line << " (final display)";
        EXPECT_EQ(result.out.find(line, second + 1), std::string::npos) << line;
    }
    // The final display lists everything with the last values and no traffic.
    const std::string tail = "\nFEC2 Bad FEC Offset (L) = 0\n" + first_display;
    // Without this check, output shorter than the tail would make the unsigned subtraction wrap
    // and substr() throw.
    ASSERT_GE(result.out.size(), tail.size());
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
    EXPECT_EQ(read_file(board("tsdma0.out")), expected);
}

TEST_F(TsfeedNetworkTest, OffloadRequestFailures) {
    struct Case {
        std::string faults;
        // True where the failing request is the one that takes the sockets back, since that is
        // made only after an interrupt.
        bool needs_interrupt;
        std::string err;
    };
    const Case cases[] = {
        {"tsdma0.clear_channel_stats=EIO", false,
         "ioctl(TSDMA_CLEAR_CHANNEL_STATS) failed: Input/output error"},
        {"tsdma0.clear_global_stats=EIO", false,
         "ioctl(TSDMA_CLEAR_GLOBAL_STATS) failed: Input/output error"},
        {"tsdma0.set_socket=EBUSY@1", false,
         "ioctl(TSDMA_SET_SOCKET) failed: Device or resource busy"},
        {"tsdma0.get_stats=EIO@1", false, "ioctl(TSDMA_GET_STATS) failed: Input/output error"},
        {"tsdma0.get_stats=EIO@2", false,
         "ioctl(TSDMA_GET_GLOBAL_STATS) failed: Input/output error"},
        {"tsdma0.get_channel_stats=EIO@1", false,
         "ioctl(TSDMA_GET_CHANNEL_STATS) failed: Input/output error"},
        {"tsdma0.get_channel_stats=EIO@2", false,
         "ioctl(TSDMA_GET_CHANNEL_STATS) failed: Input/output error"},
        {"tsdma0.set_socket=EINVAL@2", true, "ioctl(TSDMA_SET_SOCKET) failed: Invalid argument"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        Process tsfeed(under_boardsim(dir.file("board"), {"--faults", c.faults},
                                      {TSFEED_PATH, "-h", "1", "-r", std::to_string(port)}));
        if (c.needs_interrupt) {
            // The backspaces end the first display, so the start-up requests have succeeded by
            // then and the interrupt leads to the stop request.
            ASSERT_TRUE(tsfeed.wait_for_output(std::string(21, '\b'), 5s));
            tsfeed.signal(SIGINT);
        }
        const RunResult result = tsfeed.finish(10s);
        EXPECT_EQ(result.exit_status, 1) << c.faults;
        EXPECT_EQ(result.err, c.err) << c.faults;
        if (c.needs_interrupt) { // a failed stop request skips the final display
            EXPECT_EQ(result.out.find("\nState = "), std::string::npos);
        }
    }
}

} // namespace

// A socket bound to `address` on a free port, to send from.
class BoundSender {
  public:
    // The port is left at 0, so the kernel picks a free one. getsockname() reads it back, which
    // lets a test name this sender in --from.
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
    // The object owns its descriptor; a copy would close the same one a second time.
    BoundSender(const BoundSender &) = delete;
    BoundSender &operator=(const BoundSender &) = delete;
    uint16_t port() const { return port_; }
    // The socket is never connected, so one sender can reach several local addresses, and its
    // source address and port stay the same for all of them.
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

TEST_F(TsfeedNetworkTest, FromAndBindKeepOtherSendersOut) {
    // Two senders share an address but differ in port, and the third has another loopback address,
    // so filtering by host and by port can be told apart.
    const BoundSender chosen("127.0.0.1"), other_port("127.0.0.1"), other_host("127.0.0.2");
    const auto a = ts_packets(bytes(188, 1)), b = ts_packets(bytes(188, 2)),
               c = ts_packets(bytes(188, 3)), d = ts_packets(bytes(188, 4));
    struct Case {
        std::string option; // empty: none
        std::string expected;
    };
    // Each expectation keeps the sending order b, c, d, a and omits what the option shuts out.
    // --from without a port admits c, which comes from another port of the same host. --bind looks
    // at the destination, so b from the other host passes and d does not.
    const Case cases[] = {
        {"", text(b) + text(c) + text(d) + text(a)},
        // The connected socket also takes only the local address the
        // sender is reached from: d, sent to 127.0.0.2, stays out.
        {"--from=127.0.0.1:" + std::to_string(chosen.port()), text(a)},
        {"--from=127.0.0.1", text(c) + text(a)},
        {"--bind=127.0.0.1", text(b) + text(c) + text(a)},
    };
    for (const Case &test : cases) {
        TempDir dir;
        std::vector<std::string> argv = {TSFEED_PATH, "-s", std::to_string(port)};
        if (!test.option.empty())
            argv.push_back(test.option);
        Process tsfeed(under_boardsim(dir.file("board"), {}, argv));
        ASSERT_TRUE(wait_until_bound(port, 5s)) << test.option;
        other_host.send("127.0.0.1", port, b);
        other_port.send("127.0.0.1", port, c);
        chosen.send("127.0.0.2", port, d);
        // Sent last because every case accepts it: once it is in the capture, the three before it
        // have already been taken or refused.
        chosen.send("127.0.0.1", port, a);
        const std::string capture = dir.file("board/tsdma0.out");
        // Polls here because wait_for_capture() reads the fixture's board directory, while each
        // case has its own.
        for (int i = 0; i < 500 && read_file(capture).size() < test.expected.size(); ++i)
            usleep(10000);
        tsfeed.signal(SIGINT);
        usleep(100000);
        chosen.send("127.0.0.1", port, a); // the interrupt is seen after this one
        const RunResult result = tsfeed.finish(10s);
        EXPECT_EQ(result.exit_status, 0) << test.option;
        EXPECT_EQ(result.err, "") << test.option;
        EXPECT_EQ(read_file(capture), test.expected + text(a)) << test.option;
    }
}

TEST_F(TsfeedNetworkTest, FromAndBindTakeDottedAddressesOnly) {
    // One case per rule: a shortened address, the ports 0 and 65536 just outside the valid range,
    // a multicast group as sender, and a hexadecimal form. The messages repeat the value as it was
    // given.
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
    // The line is absent once a process has ended and given up its memory, so -1 means that no
    // reading could be taken.
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// Junk datagrams beside a 10 Mbit/s stream, with standard error going to a
// reader that takes about 11.5 kB a second, as a 115200-baud console does.
TEST_F(TsfeedNetworkTest, AFloodOfJunkBesideTheStreamCostsNoGoodDatagram) {
    int console[2];
    // Close-on-exec keeps both descriptors out of the child. Its only way to the pipe is the path
    // below, so the reader sees end of file once the test's copy is closed and the child is gone.
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
    fcntl(console[1], F_SETPIPE_SZ, 4096); // about what a serial driver buffers
    const std::string console_path =
        "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(console[1]);
    // The last word becomes $0 and the words appended below become "$@". exec replaces the shell
    // under the same process id, so signals and memory readings apply to the launched command and
    // not to a waiting shell.
    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" 2>" + console_path, "sh"};
    for (const std::string &word :
         under_boardsim(state.file("board"), {}, {TSFEED_PATH, "-s", std::to_string(port)}))
        argv.push_back(word);
    Process tsfeed(argv);
    const bool bound = wait_until_bound(port, 5s);
    close(console[1]); // the shell has opened its own by now
    ASSERT_TRUE(bound);
    // Atomic because the main thread reads it while the reader is still adding to it. The text
    // itself is looked at only after the join.
    std::atomic<size_t> console_bytes{0};
    std::string shown;
    std::thread reader([&] {
        // 1150 bytes every 100 ms gives the 11.5 kB a second of the simulated console.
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
        // Deadlines are counted from the start, so a late round does not delay all later ones.
        // 2850 steps of 1053 microseconds take about 3 seconds.
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1053));
        auto datagram = ts_packets(bytes(1316, static_cast<uint8_t>(i)));
        // The fill pattern repeats every 256 datagrams; the high byte of the index tells them
        // apart. Numbers 44 and 300 have the same pattern but carry 0 and 1 here.
        datagram[1] = static_cast<uint8_t>(i >> 8);
        sender.send(port, datagram);
        expected += text(datagram);
        // This and the next datagram fail on length alone: 3 bytes are less than a 188-byte
        // packet, and 189 are one too many.
        sender.send(port, {0x47, 1, 2});
        sender.send(port, ts_packets(bytes(189, 9)));
        if (i == 300)
            rss_early = resident_kib(tsfeed.pid());
    }
    // Read before the interrupt, while the process still has memory to report.
    const long rss_late = resident_kib(tsfeed.pid());
    ASSERT_TRUE(wait_for_capture(expected.size()));
    const size_t console_during_flood = console_bytes;
    tsfeed.signal(SIGINT);
    usleep(100000);
    const auto last = ts_packets(bytes(188, 5));
    sender.send(port, last);
    // Longer than elsewhere, because messages still waiting may have to drain at the slow reader's
    // pace.
    const RunResult result = tsfeed.finish(30s);
    // Joined before the pipe's read end is closed and before the collected text is examined, as
    // the thread uses both.
    reader.join();
    close(console[0]);

    EXPECT_EQ(result.exit_status, 0);
    // Compared as a plain condition so that a mismatch does not print several megabytes of binary
    // data.
    EXPECT_TRUE(read_file(board("tsdma0.out")) == expected + text(last))
        << "the capture lost or changed good datagrams";
    // The console took what it could; memory stayed where it was.
    EXPECT_LE(console_during_flood, 4u * 11500 + 4096 + 16384);
    // The limits come to 66,480 bytes during the flood and 158,480 for the whole run. A message of
    // at least 50 bytes for each of the 5,700 junk datagrams would make 285,000, so most must be
    // held back and summed up.
    EXPECT_LE(shown.size(), 12u * 11500 + 4096 + 16384);
    EXPECT_NE(shown.find(" messages not shown\n"), std::string::npos);
    EXPECT_EQ(shown.find("Datagram of 3 bytes dropped: not whole TS packets\n"), 0u);
    // A failed reading of -1 would make the growth compared below meaningless.
    ASSERT_GT(rss_early, 0);
    EXPECT_LT(rss_late - rss_early, 1024) << rss_early << " KiB, then " << rss_late << " KiB";
}
