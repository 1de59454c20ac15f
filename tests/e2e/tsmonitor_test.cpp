// tsmonitor, the monitor build of the bridge, under the board simulator.
#include "board.h"
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <filesystem>
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Exercises tsmonitor, which keeps sending monitor data over UDP until it gets SIGINT or a request
// fails. Tests of a running monitor start it in the background, wait for a sign that it works (a
// datagram, a display or a logged event), send SIGINT and then compare status, output and events.
// That order matters, because an early signal would hit the start-up instead. Calls that must end
// by themselves are run to completion, with a new board directory per case.
const std::string USAGE_HEAD =
    std::string("Usage: ") + TSMONITOR_PATH +
    " [-d devname] [-s|-r portno] [-f sourcefile] [-j jittercomp] [-c on/off]\n"
    "\t-d devname : use destdev <devname> in stead of /dev/tsdma2\n"
    "\t-s portno : Redirect monitor data to UDP socket <portno>\n"
    "\t-r portno : Redirect monitor RTP data to UDP socket <portno>\n"
    "\t-h monsrc : Read from monitor source <monsrc>\n"
    "\t-f sourcefile : Read raw data from file <sourcefile>\n";

// The whole usage text, as --help prints it.
const std::string &usage() {
    // Evaluated at the first call and kept for the rest of the process. The marker text for a
    // failed --help makes later comparisons fail instead of matching nothing.
    static const std::string text = [] {
        const testing_support::RunResult result = testing_support::run({TSMONITOR_PATH, "--help"});
        return result.exit_status == 0 ? result.out : std::string("(--help failed)");
    }();
    return text;
}

// The next datagram, or none after 5 s.
std::vector<uint8_t> next_datagram(const UdpReceiver &receiver) {
    // An empty vector stands for a timeout. Callers compare size or content, so silence becomes a
    // test failure and front() is not called on an empty list.
    const auto datagrams = receiver.receive(1, 5s, 5s);
    return datagrams.empty() ? std::vector<uint8_t>() : datagrams.front();
}

class Tsmonitor : public BoardTest {
  protected:
    // Returns the command line instead of running it, since a monitor that works does not end by
    // itself and has to be handed to Process.
    std::vector<std::string> argv(const std::vector<std::string> &args) const {
        return board.argv(TSMONITOR_PATH, args);
    }
    // Picked anew for each test, as googletest builds a new fixture object every time. The
    // receiver binds this port; the FEC streams go to port + 2 and port + 4.
    uint16_t port = free_udp_port();
};

TEST_F(Tsmonitor, HelpShowsEveryOption) {
    const RunResult result = run({TSMONITOR_PATH, "--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // The help must begin with the established lines, which name /dev/tsdma2 as the default
    // device; options not listed there may follow.
    EXPECT_EQ(result.out.rfind(USAGE_HEAD, 0), 0u) << result.out;
    for (const char *option : {"-m", "-F", "-M", "-o", "-p", "-c", "-j", "--ttl=N",
                               "--interface=NAME", "--stats=json", "--help"})
        EXPECT_NE(result.out.find(std::string("\n\t") + option + " "), std::string::npos) << option;
    // The established usage line of -f stays; the help says what becomes of it.
    EXPECT_NE(result.out.find("\n-f is refused: the monitor device only sends"), std::string::npos);
}

TEST_F(Tsmonitor, UsageAndDispatch) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
        // True when the arguments are refused before the start-up, which leaves no event log.
        // False when the start-up runs first and the usage text follows.
        bool refused_at_once;
    };
    const Case cases[] = {
        {{}, usage(), false},
        {{"-h", "3"}, usage(), false}, // a monitor source alone starts nothing
        {{"-m", "0.0.0.0", "-h", "3"}, usage(), false},
        {{"-m", "0.0.0.0", "-r", "6000"},
         "-s/-r 6000: give the destination address with -m\n" + usage(),
         true},
        {{"-s", "6000"}, "-s/-r 6000: give the destination address with -m\n" + usage(), true},
        {{"-f", "x.ts", "-m", "127.0.0.1"},
         "Cannot feed x.ts: the monitor device /dev/tsdma2 only sends (use tsfeed -f)\n",
         true},
        // Read as the C library reads them, these would name 255.255.255.255
        // and 127.0.0.1.
        {{"-m", "nowhere", "-r", "6000"}, "-m nowhere: not an IPv4 address\n", true},
        {{"-m", "127.1", "-r", "6000"}, "-m 127.1: not an IPv4 address\n", true},
        // The system refuses TTL 0 for unicast only once the sockets are open.
        {{"-m", "127.0.0.1", "--ttl=0", "-r", "6000"},
         "--ttl 0: a unicast destination (-m 127.0.0.1) takes a TTL from 1 to 255\n",
         true},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::vector<std::string> words = {TSMONITOR_PATH};
        words.insert(words.end(), c.args.begin(), c.args.end());
        const RunResult result = run(under_boardsim(dir.file("board"), {}, words));
        EXPECT_EQ(result.exit_status, 1) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(result.err, c.err) << (c.args.empty() ? "" : c.args[0]);
        // A refusal comes before anything is opened; usage after the start-up.
        EXPECT_EQ(file_exists(dir.file("board/events.log")), !c.refused_at_once);
        // Even where the start-up has run, the monitor device itself must not appear in the log.
        EXPECT_EQ(read_file(dir.file("board/events.log")).find("tsdma2"), std::string::npos);
    }
}

TEST_F(Tsmonitor, SendsTheMonitorStreamToTheDestination) {
    UdpReceiver receiver(port);
    // -r selects RTP and -F 2 adds the two FEC streams, so three destinations show up in the
    // events below. The receiver is already bound, so the first datagram is not lost.
    Process tsmonitor(argv({"-m", "127.0.0.1", "-r", std::to_string(port), "-h", "3", "-F", "2"}));
    for (int i = 0; i < 20; ++i) {
        const std::vector<uint8_t> datagram = next_datagram(receiver);
        // A 12-byte RTP header and seven packets of 188 bytes make 1328 bytes. The check is fatal
        // because the next lines index into the datagram, which is empty after a timeout.
        ASSERT_EQ(datagram.size(), 12u + 7 * 188) << i;
        // 0x80 is RTP version 2 with no padding, extension or contributing sources; 33 in the next
        // byte is the payload type for MPEG-2 transport streams, with the marker bit clear.
        EXPECT_EQ(datagram[0], 0x80);
        EXPECT_EQ(datagram[1], 33);
        // Steps over the header and then from packet to packet, at offsets 12, 200 and so on up to
        // 1140; each must begin with the sync byte 0x47.
        for (size_t packet = 12; packet < datagram.size(); packet += 188)
            EXPECT_EQ(datagram[packet], 0x47);
    }
    // A display with traffic: after the first one (0.00 at once) comes a rate.
    ASSERT_TRUE(
        tsmonitor.wait_for_output_matching(std::regex("[1-9][0-9]*\\.[0-9]{2}   \b{7}"), 10s));
    tsmonitor.signal(SIGINT);
    const RunResult result = tsmonitor.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const std::string p = std::to_string(port);
    // The numbers before each > differ between runs and are left open, while the destinations are
    // exact: for port 6000 the FEC streams go to 6002 and 6004.
    const std::string fields = "rtp=1 source=3 media=\\d+>127\\.0\\.0\\.1:" + p +
                               " fec1=\\d+>127\\.0\\.0\\.1:" + std::to_string(port + 2) +
                               " fec2=\\d+>127\\.0\\.0\\.1:" + std::to_string(port + 4);
    // Start and stop requests must carry the same fields apart from enable. The $ at the end
    // demands that switching the socket off is the last event logged.
    EXPECT_TRUE(std::regex_search(
        board.events(), std::regex("tsdma2 SET_CRCMODE mode=1\n"
                                   "tsdma2 CLEAR_CHANNEL_STATS\n"
                                   "tsdma2 CLEAR_GLOBAL_STATS\n"
                                   "tsdma2 SET_SOCKET enable=1 " +
                                   fields + "\ntsdma2 SET_SOCKET enable=0 " + fields + "\n$")))
        << board.events();
    // The final display lists everything, with 0.00.
    const std::string final_display =
        "\nState = LOCKED\n\nCRC Errors = 0\n\nTS packet size = 188\n\nTS packet per Frame = 7\n"
        "\nMax xmit queue length = 0\n\nFEC column = 0\n\nFEC row = 0\n"
        "\nAV-MON Packets dropped = 0\n\nAV-MON Packets dropped for overflow = 0\n"
        "\nAV-MON Packets dropped (shorter than 188) = 0\n0.00   " +
        std::string(7, '\b');
    // Guards the subtraction below: with a shorter output the unsigned difference would wrap round
    // and substr would throw.
    ASSERT_GE(result.out.size(), final_display.size());
    // Only the tail is compared, because the number of rate displays before it depends on how long
    // the run took.
    EXPECT_EQ(result.out.substr(result.out.size() - final_display.size()), final_display);
}

TEST_F(Tsmonitor, RawStreamFromTheStateDirectory) {
    // A monitor source carrying our own file, with a trailing piece.
    std::string stream;
    // Every packet is filled with its own number, so swapped, lost or repeated packets would show.
    // Fourteen packets are 2632 bytes, exactly two datagrams of 1316.
    for (int packet = 0; packet < 14; ++packet)
        stream += std::string(1, '\x47') + std::string(187, static_cast<char>(packet));
    // The source file has to be in place before the simulator starts, so the test makes the state
    // directory itself.
    std::filesystem::create_directories(board.dir());
    write_file(board.file("monitor.ts"), stream + "tail");
    UdpReceiver receiver(port);
    // -s sends raw data: there is no RTP header, and a datagram equals a slice of the stream byte
    // for byte.
    Process tsmonitor(argv({"-m", "127.0.0.1", "-s", std::to_string(port), "-h", "1"}));
    const std::vector<uint8_t> first = next_datagram(receiver);
    const std::vector<uint8_t> second = next_datagram(receiver);
    // The third datagram shows what happens at the end of the file: the 4 bytes of "tail" are not
    // sent but counted as one short packet, and playing starts again at packet 0.
    const std::vector<uint8_t> third = next_datagram(receiver);
    tsmonitor.signal(SIGINT);
    const RunResult result = tsmonitor.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(std::string(first.begin(), first.end()), stream.substr(0, 1316));
    EXPECT_EQ(std::string(second.begin(), second.end()), stream.substr(1316));
    EXPECT_EQ(std::string(third.begin(), third.end()), stream.substr(0, 1316)); // played again
    EXPECT_NE(result.out.find("\nAV-MON Packets dropped (shorter than 188) = 1\n"),
              std::string::npos);
}

TEST_F(Tsmonitor, DestinationDefaults) {
    struct Case {
        std::vector<std::string> args;
        std::string pattern;
    };
    // Leaving out -h selects source 0, and leaving out the port selects raw sending without FEC,
    // shown as rtp=0 and fec1=-1.
    const Case cases[] = {
        // Without a port the destination port is 65535.
        {{"-m", "127.0.0.1", "-h", "2"}, "rtp=0 source=2 media=\\d+>127\\.0\\.0\\.1:65535 fec1=-1"},
        {{"-m", "127.0.0.1", "-F", "7", "-r", "65000"},
         "rtp=1 source=0 media=\\d+>127\\.0\\.0\\.1:65000 fec1=\\d+>127\\.0\\.0\\.1:65002 "
         "fec2=\\d+>127\\.0\\.0\\.1:65004"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::vector<std::string> words = {TSMONITOR_PATH};
        words.insert(words.end(), c.args.begin(), c.args.end());
        Process tsmonitor(under_boardsim(dir.file("board"), {}, words));
        // SIGINT may be sent only after the enabling request is in the log, or there might be
        // nothing to compare.
        ASSERT_TRUE(wait_for_file_text(dir.file("board/events.log"), "SET_SOCKET enable=1", 5s));
        tsmonitor.signal(SIGINT);
        EXPECT_EQ(tsmonitor.finish(10s).exit_status, 0);
        EXPECT_TRUE(std::regex_search(read_file(dir.file("board/events.log")),
                                      std::regex("SET_SOCKET enable=1 " + c.pattern)))
            << read_file(dir.file("board/events.log"));
    }
}

TEST_F(Tsmonitor, Failures) {
    struct Case {
        std::vector<std::string> args;
        std::string faults;
        std::string err;
    };
    // No receiver is needed here, since these runs fail before or while sending is being set up.
    const std::string p = std::to_string(port);
    // The connect message shows the port as a signed 16-bit number, so port 40000 reads as -25536;
    // the cast in the expected text repeats that. The EMFILE case needs -F 2, because only with
    // FEC is there a third socket to fail. Some messages end without a newline, and the comparison
    // is exact.
    const Case cases[] = {
        // A broadcast address needs SO_BROADCAST, which the monitor never sets.
        {{"-m", "255.255.255.255", "-r", p},
         "",
         "connect(udp, 255.255.255.255:" + std::to_string(static_cast<int16_t>(port)) +
             ") failed: Permission denied"},
        {{"-m", "127.0.0.1", "-r", p},
         "tsdma2.open=ENODEV",
         "Cannot open /dev/tsdma2 for read: No such device\n"},
        {{"-m", "127.0.0.1", "-r", p},
         "tsdma2.set_socket=EINVAL@1",
         "ioctl(TSDMA_SET_SOCKET) failed: Invalid argument"},
        {{"-m", "127.0.0.1", "-r", p},
         "tsdma2.get_channel_stats=EIO@1",
         "ioctl(TSDMA_GET_CHANNEL_STATS) failed: Input/output error"},
        {{"-m", "127.0.0.1", "-F", "2", "-r", p},
         "socket.create=EMFILE@3",
         "Cannot open UDP socket: Too many open files\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::vector<std::string> words = {TSMONITOR_PATH};
        words.insert(words.end(), c.args.begin(), c.args.end());
        const RunResult result = run_on_board(dir.file("board"), c.faults, words, 10s);
        EXPECT_EQ(result.exit_status, 1) << c.faults;
        EXPECT_EQ(result.err, c.err) << c.faults;
    }
}

TEST_F(Tsmonitor, MonitorRequestsFailingWhileRunningAndAtStop) {
    struct Case {
        std::string faults;
        // True where the fault is reached only by stopping. SET_SOCKET is sent once to enable and
        // once to disable, so its second call comes after SIGINT; the other cases end without a
        // signal.
        bool interrupt;
        std::string err;
    };
    // With @2 the first request succeeds and the second fails, which places the failure after a
    // good start.
    const Case cases[] = {
        {"tsdma2.get_stats=EIO@2", false,
         "ioctl(TSDMA_GET_GLOBAL_STATS) failed: Input/output error"},
        {"tsdma2.get_channel_stats=EIO@2", false,
         "ioctl(TSDMA_GET_CHANNEL_STATS) failed: Input/output error"},
        {"tsdma2.clear_channel_stats=EIO", false,
         "ioctl(TSDMA_CLEAR_CHANNEL_STATS) failed: Input/output error"},
        {"tsdma2.set_socket=EIO@2", true, "ioctl(TSDMA_SET_SOCKET) failed: Input/output error"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // Hides the fixture's port, so every case sends to a port of its own.
        const uint16_t port = free_udp_port();
        Process tsmonitor(
            under_boardsim(dir.file("board"), {"--faults", c.faults},
                           {TSMONITOR_PATH, "-m", "127.0.0.1", "-r", std::to_string(port)}));
        if (c.interrupt) {
            // Seven backspaces close a rate display, so seeing them proves that the monitor is
            // past its start-up and the first SET_SOCKET has succeeded.
            ASSERT_TRUE(tsmonitor.wait_for_output(std::string(7, '\b'), 5s));
            tsmonitor.signal(SIGINT);
        }
        const RunResult result = tsmonitor.finish(10s);
        EXPECT_EQ(result.exit_status, 1) << c.faults;
        EXPECT_EQ(result.err, c.err) << c.faults;
        // "State" opens the final display, which must be left out after a failed request, also
        // when the failure comes while stopping.
        EXPECT_EQ(result.out.find("\nState = "), std::string::npos) << c.faults;
    }
}

} // namespace
