// tsfeed's driver offload (-h) under the board simulator: the sockets and
// requests it hands the driver, its statistics, and media with losses and the
// row and column FEC that repairs them, from a sender written here.
#include "board.h"
#include "bytes.h"
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// Frames of 7 or 5 TS packets, so that rows and columns mix lengths.
Bytes frame(int index) {
    const size_t packets = index % 3 == 2 ? 5 : 7;
    Bytes data(packets * 188);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = i % 188 == 0 ? 0x47 : static_cast<uint8_t>(index * 7 + i * 13);
    return data;
}

// A FEC packet over `covered` (payloads with sequence numbers from `sn_base`,
// `offset` apart): the XOR of the zero-padded payloads, of their lengths and
// of their payload types (33), behind the RTP and FEC headers.
Bytes fec_packet(uint16_t sn_base, uint8_t offset, const std::vector<Bytes> &covered) {
    size_t longest = 0;
    uint16_t length_recovery = 0;
    uint8_t pt_recovery = 0;
    for (const Bytes &p : covered) {
        longest = std::max(longest, p.size());
        length_recovery ^= static_cast<uint16_t>(p.size());
        pt_recovery ^= 33;
    }
    Bytes d = {0x80,
               96,
               0,
               0,
               0,
               0,
               0,
               0,
               0x0A,
               0x0B,
               0x0C,
               0x0D,
               static_cast<uint8_t>(sn_base >> 8),
               static_cast<uint8_t>(sn_base),
               static_cast<uint8_t>(length_recovery >> 8),
               static_cast<uint8_t>(length_recovery),
               pt_recovery,
               0,
               0,
               0,
               0,
               0,
               0,
               0,
               static_cast<uint8_t>(offset == 1 ? 0x40 : 0),
               offset,
               static_cast<uint8_t>(covered.size()),
               0};
    const size_t header = d.size();
    d.resize(header + longest);
    for (const Bytes &p : covered)
        for (size_t i = 0; i < p.size(); ++i)
            d[header + i] ^= p[i];
    return d;
}

} // namespace

class TsfeedOffload : public BoardTest {
  protected:
    std::unique_ptr<Process> start(const std::vector<std::string> &args) const {
        return std::make_unique<Process>(board.argv(TSFEED_PATH, args));
    }
    UdpSender sender;
    uint16_t port = free_udp_port();
};

// L = 4 columns, D = 5 rows, skew 1 (column i starts at row i), 12 rows from
// sequence number 65520 (row 4 starts at 0). Lost frames, by row and column:
//
//          col 0  col 1  col 2  col 3
//   row 1:    .     X      .      .     5: its row
//   row 6:    X     X      X      X     24..27: the columns, blocks of rows
//                                       5-9, 6-10, 2-6 and 3-7
//   row 10:   .     X      .      .     41: its row; only then can column 1
//                                       (rows 6-10) rebuild 25
TEST_F(TsfeedOffload, OffloadRebuildsLostFramesFromRowAndColumnFec) {
    const int columns = 4, rows = 5, skew = 1, frames = 48;
    const uint16_t first = 65520;
    const std::vector<int> lost = {5, 24, 25, 26, 27, 41};
    Process tsfeed(under_boardsim(board.dir(), {},
                                  {TSFEED_PATH, "-h", "1", "-F", "2", "-r", std::to_string(port)}));
    ASSERT_TRUE(tsfeed.wait_for_output(std::string(21, '\b'), 5s)); // sockets handed over

    sender.send(static_cast<uint16_t>(port + 2), Bytes(10, 0x80)); // no FEC header
    std::string expected;
    for (int f = 0; f < frames; ++f) {
        const uint16_t sequence = static_cast<uint16_t>(first + f);
        if (std::find(lost.begin(), lost.end(), f) == lost.end())
            sender.send(port, rtp_packet(sequence, frame(f)));
        expected += text_of(frame(f));
        const int row = f / columns, column = f % columns;
        if (column == columns - 1) {
            std::vector<Bytes> covered;
            for (int c = 0; c < columns; ++c)
                covered.push_back(frame(row * columns + c));
            sender.send(static_cast<uint16_t>(port + 4),
                        fec_packet(static_cast<uint16_t>(sequence - (columns - 1)), 1, covered));
        }
        const int block_row = row - column * skew;
        if (block_row >= 0 && block_row % rows == rows - 1) {
            std::vector<Bytes> covered;
            for (int r = row - (rows - 1); r <= row; ++r)
                covered.push_back(frame(r * columns + column));
            const int base = (row - (rows - 1)) * columns + column;
            sender.send(static_cast<uint16_t>(port + 2),
                        fec_packet(static_cast<uint16_t>(first + base), columns, covered));
        }
    }

    ASSERT_TRUE(tsfeed.wait_for_output("\nAV-Data Packets recovered = 6\n", 10s));
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(board.capture(), expected);
    for (const std::string line :
         {"\nFEC column = 4\n", "\nFEC row = 5\n", "\nAV-Data Packets dropped = 6\n",
          "\nAV-Data Packets lost = 0\n", "\nFEC1 Bad FEC header = 1\n",
          "\nFEC1 Bad FEC Offset (L) = 0\n", "\nFEC2 Bad FEC Col (L) = 0\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line;
}

namespace {

// Whether process `pid` is stopped (state T in its stat line).
bool is_stopped(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
}

} // namespace

// A driver that stalls finds a backlog on all three sockets. Taken in the
// order they were sent, the column FEC that rebuilds two losses of one row
// is used before the 180 later frames could push those gaps out of the
// buffer (which holds about 90 frames behind a gap for a 10 x 5 matrix).
TEST_F(TsfeedOffload, BacklogAfterAStallIsRepairedInSendingOrder) {
    const int columns = 10, rows = 5, frames = 4 * columns * rows;
    const std::vector<int> lost = {3, 7}; // row 0 of the first matrix
    Process tsfeed(under_boardsim(board.dir(), {},
                                  {TSFEED_PATH, "-h", "1", "-F", "2", "-r", std::to_string(port)}));
    ASSERT_TRUE(tsfeed.wait_for_output(std::string(21, '\b'), 5s)); // sockets handed over
    tsfeed.signal(SIGSTOP);
    for (int i = 0; i < 500 && !is_stopped(tsfeed.pid()); ++i)
        usleep(10000);
    ASSERT_TRUE(is_stopped(tsfeed.pid()));

    std::string expected;
    for (int f = 0; f < frames; ++f) {
        const auto sequence = static_cast<uint16_t>(1000 + f);
        if (std::find(lost.begin(), lost.end(), f) == lost.end())
            sender.send(port, rtp_packet(sequence, frame(f)));
        expected += text_of(frame(f));
        const int row = f / columns, column = f % columns;
        if (column == columns - 1) {
            std::vector<Bytes> covered;
            for (int c = 0; c < columns; ++c)
                covered.push_back(frame(row * columns + c));
            sender.send(static_cast<uint16_t>(port + 4),
                        fec_packet(static_cast<uint16_t>(sequence - (columns - 1)), 1, covered));
        }
        if (row % rows == rows - 1) {
            std::vector<Bytes> covered;
            for (int r = row - (rows - 1); r <= row; ++r)
                covered.push_back(frame(r * columns + column));
            const int base = (row - (rows - 1)) * columns + column;
            sender.send(static_cast<uint16_t>(port + 2),
                        fec_packet(static_cast<uint16_t>(1000 + base), columns, covered));
        }
    }
    tsfeed.signal(SIGCONT);

    ASSERT_TRUE(tsfeed.wait_for_output("\nAV-Data Packets recovered = 2\n", 10s));
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("\nAV-Data Packets lost = 0\n"), std::string::npos);
    EXPECT_EQ(board.capture(), expected);
}

TEST_F(TsfeedOffload, OffloadHandsOverTheRequestedSockets) {
    struct Case {
        std::vector<std::string> args;
        std::string pattern;
    };
    const std::string p = std::to_string(port);
    const std::string p2 = std::to_string(port + 2), p4 = std::to_string(port + 4);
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
        ASSERT_TRUE(wait_for_file_text(dir.file("board/events.log"), "SET_SOCKET enable=1", 5s))
            << c.pattern;
        tsfeed.signal(SIGINT);
        const RunResult result = tsfeed.finish(10s);
        EXPECT_EQ(result.exit_status, 0) << c.pattern;
        const std::string events = read_file(dir.file("board/events.log"));
        const std::regex expected("tsdma0 CLEAR_CHANNEL_STATS\ntsdma0 CLEAR_GLOBAL_STATS\n"
                                  "tsdma0 SET_SOCKET enable=1 " +
                                  c.pattern + "\ntsdma0 SET_SOCKET enable=0 " + c.pattern + "\n$");
        EXPECT_TRUE(std::regex_search(events, expected)) << events;
    }
}

TEST_F(TsfeedOffload, OffloadShowsTheDriverStatistics) {
    auto tsfeed = start({"-h", "1", "-F", "2", "-r", std::to_string(port)});
    const std::string first_display = "0.00   0.00   0.00   " + std::string(21, '\b');
    ASSERT_TRUE(tsfeed->wait_for_output(first_display, 5s));
    std::string expected;
    for (int sequence = 100; sequence < 110; ++sequence) {
        if (sequence == 104)
            continue; // lost on the way
        const auto payload = counting(7 * 188, static_cast<uint8_t>(sequence));
        std::vector<uint8_t> frame = payload;
        for (int p = 0; p < 7; ++p)
            frame[static_cast<size_t>(p) * 188] = 0x47;
        sender.send(port, rtp_packet(static_cast<uint16_t>(sequence), frame));
        expected += text_of(frame);
    }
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
        const size_t second = result.out.find(line, first + 1);
        ASSERT_NE(second, std::string::npos) << line << " (final display)";
        EXPECT_EQ(result.out.find(line, second + 1), std::string::npos) << line;
    }
    // The final display lists everything with the last values and no traffic.
    const std::string tail = "\nFEC2 Bad FEC Offset (L) = 0\n" + first_display;
    ASSERT_GE(result.out.size(), tail.size());
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
    EXPECT_EQ(board.capture(), expected);
}

TEST_F(TsfeedOffload, OffloadRequestFailures) {
    struct Case {
        std::string faults;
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

// The interrupt cuts the 2-second pause short: the mode takes the sockets
// back and ends well before the pause would have.
TEST_F(TsfeedOffload, InterruptDuringTheOffloadPauseEndsPromptly) {
    ASSERT_NE(port, 0);
    Process offload(board.argv(TSFEED_PATH, {"-h", "1", "-s", std::to_string(port)}));
    const std::string display = "0.00   0.00   0.00   " + std::string(21, '\b');
    ASSERT_TRUE(offload.wait_for_output(display, 10s));
    // The first display is followed at once by the loop's own and the pause.
    std::this_thread::sleep_for(300ms);
    offload.signal(SIGINT);
    const RunResult result = offload.finish(1s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const std::string events = read_file(board.file("events.log"));
    EXPECT_NE(events.find("tsdma0 SET_SOCKET enable=0"), std::string::npos) << events;
}

namespace {

// A UDP sender bound to a local address and port of its choosing (0: any),
// so that the test knows where its datagrams come from.
class BoundSender {
  public:
    BoundSender(const char *address, uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        inet_pton(AF_INET, address, &local.sin_addr);
        socklen_t length = sizeof local;
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&local), length) == 0 &&
                 getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &length) == 0;
        port_ = ntohs(local.sin_port);
    }
    ~BoundSender() { close(fd_); }
    BoundSender(const BoundSender &) = delete;
    BoundSender &operator=(const BoundSender &) = delete;
    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }
    void send(uint16_t to, const Bytes &datagram) const {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(to);
        destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd_, datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr *>(&destination), sizeof destination);
    }

  private:
    int fd_;
    bool bound_ = false;
    uint16_t port_ = 0;
};

} // namespace

// --from: the kernel keeps every other sender out of the sockets handed to the
// driver. Junk (another SSRC, which the driver would lock onto) from another
// port of the same address and from the chosen port of another address, on
// the media and both FEC ports, comes before each datagram of the stream.
TEST_F(TsfeedOffload, FromKeepsOtherSendersOutOfTheOffloadSockets) {
    const BoundSender chosen("127.0.0.1", 0);
    ASSERT_TRUE(chosen.bound());
    const BoundSender other_port("127.0.0.1", 0);
    const BoundSender other_address("127.0.0.2", chosen.port());
    ASSERT_TRUE(other_port.bound() && other_address.bound());
    auto tsfeed = start({"-h", "1", "-F", "2", "-r", std::to_string(port),
                         "--from=127.0.0.1:" + std::to_string(chosen.port())});
    ASSERT_TRUE(board.wait_for_offload());

    const Bytes junk(7 * 188, 0x47);
    std::string expected;
    for (int f = 0; f < 40; ++f) {
        for (const BoundSender *other : {&other_port, &other_address}) {
            other->send(port, rtp_packet(static_cast<uint16_t>(f), junk, 0x0BADBAD0));
            other->send(static_cast<uint16_t>(port + 2), Bytes(10, 0x80));
            other->send(static_cast<uint16_t>(port + 4), Bytes(10, 0x80));
        }
        chosen.send(port, rtp_packet(static_cast<uint16_t>(100 + f), frame(f)));
        expected += text_of(frame(f));
    }
    ASSERT_TRUE(board.wait_for_capture(expected.size()));
    // The last datagrams of junk had the time to arrive before the stop.
    chosen.send(port, rtp_packet(140, frame(40)));
    expected += text_of(frame(40));
    ASSERT_TRUE(board.wait_for_capture(expected.size()));
    tsfeed->signal(SIGINT);
    const RunResult result = tsfeed->finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    const std::string capture = board.capture();
    // Compared whole, shown by size: junk would make the two many kB apart.
    EXPECT_TRUE(capture == expected)
        << capture.size() << " bytes captured, " << expected.size() << " sent by the chosen sender";
    for (const std::string line : {"\nFEC1 Bad FEC header = 0\n", "\nFEC2 Bad FEC header = 0\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line;
}
