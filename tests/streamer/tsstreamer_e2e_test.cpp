// The real tsstreamer toward receivers of our own on 127.0.0.1.
#include "process.h"
#include "stream_oracle.h"
#include "streamer_run.h"
#include "temp_dir.h"
#include "ts_generator.h"
#include "udp.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <regex>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using testing_support::closed_port;
using testing_support::Process;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::UdpReceiver;

namespace {

// Reads bytes 8 to 11 with the lowest byte first, unlike the sequence number: 78 56 34 12 gives
// 0x12345678. The datagram must hold at least the 12 bytes of an RTP header.
uint32_t ssrc_of(const Packet &datagram) {
    return static_cast<uint32_t>(datagram[8] | datagram[9] << 8 | datagram[10] << 16 |
                                 datagram[11] << 24);
}

// The sequence number has its high byte first, as RTP sends it: 01 02 is 258.
uint16_t sequence_of(const Packet &datagram) {
    return static_cast<uint16_t>(datagram[2] << 8 | datagram[3]);
}

// Copies what follows the header: 12 bytes for RTP media, 28 for a FEC packet. The datagram must
// be at least `header` bytes long.
Packet payload_of(const Packet &datagram, size_t header) {
    return Packet(datagram.begin() + static_cast<long>(header), datagram.end());
}

// Position of a datagram in the stream the sender meant to send: its
// numbering starts at the low 16 bits of the start time (the SSRC) plus one.
size_t frame_index_of(const Packet &datagram) {
    // The cast does the subtraction modulo 65536, so the numbering may wrap within a stream. With
    // a start time ending in 0xFFFF the first number is 0, and 0 - 0xFFFF - 1 still gives index 0.
    // The index is unique for streams of up to 65536 frames.
    return static_cast<uint16_t>(sequence_of(datagram) - (ssrc_of(datagram) & 0xFFFF) - 1);
}

// The scheduling policy of a running process (field 41 of its stat line).
int policy_of(pid_t pid) {
    const std::string stat = testing_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the command name in parentheses, and it may itself contain spaces or a
    // ')'. Reading starts after the last ')' and the space behind it, which is field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int number = 3; number <= 41 && fields >> field; ++number)
        if (number == 41)
            return std::stoi(field);
    // A line with too few fields gives -1, which is no scheduling policy and so matches neither
    // expected value.
    return -1;
}

} // namespace

TEST(TsstreamerEndToEnd, RtpFramesCarryTheTreatedFile) {
    const StreamFile file(700);
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.bound());
    const auto frames = expected_frames(expected_packets(file.bytes, {}), 7);
    // Taken before the sender starts; with `ended` it brackets the start time that the sender uses
    // as its SSRC.
    const auto started = static_cast<uint32_t>(time(nullptr));
    Process sender(streamer({"-f", file.path, "-p", std::to_string(receiver.port()), "-b", "50"}));
    const auto datagrams = receiver.receive(frames.size(), 2s, 20s);
    const RunResult result = sender.finish(10s);
    const auto ended = static_cast<uint32_t>(time(nullptr));

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // 18 is the length of the expected text. The resolution after it depends on the machine and is
    // not compared.
    EXPECT_EQ(result.out.substr(0, 18), "Clock resolution: ");
    // The delay is the frame period in nanoseconds: 7 * 188 * 8 = 10528 bits at 50 Mbps take
    // 210.56 microseconds. The RTP header is not counted in the rate.
    EXPECT_NE(result.out.find(" - bw 50.00 delay 210560\nPlaying file \"" + file.path +
                              "\" bw 50.00 (stuffing bw 0.00) with discontinuity indicator "
                              "(bwdelay = 210560)\n"),
              std::string::npos)
        << result.out;
    // Has to stop the test on a mismatch, because the code below indexes both lists with the same
    // i.
    ASSERT_EQ(datagrams.size(), frames.size());
    const uint32_t ssrc = ssrc_of(datagrams[0]);
    EXPECT_GE(ssrc, started);
    EXPECT_LE(ssrc, ended);
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const Packet &datagram = datagrams[i];
        ASSERT_EQ(datagram.size(), 12 + frames[i].size());
        // 0x80 is RTP version 2 without padding, extension or contributing sources; 0x21 on the
        // next line is payload type 33, MPEG-TS, with the marker bit clear.
        EXPECT_EQ(datagram[0], 0x80);
        EXPECT_EQ(datagram[1], 0x21);
        // Bytes 4 to 7 are the RTP timestamp, which stays 0 unless --rtp-timestamps is given.
        EXPECT_EQ(Packet(datagram.begin() + 4, datagram.begin() + 8), Packet(4, 0x00));
        EXPECT_EQ(ssrc_of(datagram), ssrc);
        EXPECT_EQ(frame_index_of(datagram), i);
        EXPECT_EQ(payload_of(datagram, 12), frames[i]) << "frame " << i;
    }
}

TEST(TsstreamerEndToEnd, RawUdpFramesOf204BytePackets) {
    const StreamFile file(300);
    UdpReceiver receiver;
    OracleOptions oracle;
    // The file still has 188-byte packets, since -R is not given; only the packets sent grow to
    // 204 bytes.
    oracle.wire_packet_size = 204;
    const auto frames = expected_frames(expected_packets(file.bytes, oracle), 7);
    Process sender(streamer({"-f", file.path, "-p", std::to_string(receiver.port()), "-u", "-r",
                             "-t", "7", "-b", "50"}));
    // One more than expected, to see that nothing follows.
    const auto datagrams = receiver.receive(frames.size() + 1, 500ms, 20s);
    EXPECT_EQ(sender.finish(10s).exit_status, 0);
    ASSERT_EQ(datagrams.size(), frames.size());
    // 300 packets and the 5 inserted: 43 whole frames, then the last 4
    // packets as a shorter one.
    ASSERT_EQ(datagrams.size(), 44u);
    // Raw UDP has no header and no numbering, so frames are matched by position alone and compared
    // as whole datagrams.
    for (size_t i = 0; i < datagrams.size(); ++i) {
        ASSERT_EQ(datagrams[i].size(), i < 43 ? 1428u : 4u * 204u);
        EXPECT_EQ(datagrams[i], frames[i]) << "frame " << i;
    }
}

TEST(TsstreamerEndToEnd, DroppedFramesLeaveGapsInTheNumbering) {
    const StreamFile file(1000);
    UdpReceiver receiver;
    const auto frames = expected_frames(expected_packets(file.bytes, {}), 7);
    Process sender(
        streamer({"-f", file.path, "-p", std::to_string(receiver.port()), "-b", "50", "-e", "50"}));
    const auto datagrams = receiver.receive(frames.size(), 500ms, 20s);
    const RunResult result = sender.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("Warning: Dropping 50.00 % of frames\n"), std::string::npos);
    // Half of about 150 frames: far from none and far from all.
    EXPECT_GT(datagrams.size(), frames.size() / 5);
    EXPECT_LT(datagrams.size(), frames.size() * 4 / 5);
    size_t previous = 0;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        // A dropped frame still uses up its sequence number. The number of a datagram that did
        // arrive therefore tells which expected frame to compare it with.
        const size_t index = frame_index_of(datagrams[i]);
        // Protects the lookup in frames below; a number from before the start of the stream would
        // wrap to a large index and stop here as well.
        ASSERT_LT(index, frames.size());
        if (i > 0) {
            // Strictly rising, so a repeated or reordered frame fails too.
            EXPECT_GT(index, previous);
        }
        previous = index;
        EXPECT_EQ(payload_of(datagrams[i], 12), frames[index]) << "frame " << index;
    }
}

TEST(TsstreamerEndToEnd, LoopPlaysTheFileAgainUntilStopped) {
    const StreamFile file(20);
    UdpReceiver receiver;
    OracleOptions oracle;
    // Twelve passes of 20 file packets are 240 packets, or 34 whole frames, enough for the 30
    // compared below. As 7 does not divide 20, frames run across the end of one pass into the
    // next.
    oracle.passes = 12;
    const auto frames = expected_frames(expected_packets(file.bytes, oracle), 7, LastFrame::held);
    Process sender(
        streamer({"-f", file.path, "-p", std::to_string(receiver.port()), "-b", "20", "-l"}));
    const auto datagrams = receiver.receive(30, 2s, 20s);
    EXPECT_TRUE(sender.wait_for_output("Playing file", 2s));
    // SIGKILL cannot be caught, and a killed process flushes nothing, so the output examined below
    // was written while it was still playing.
    sender.signal(SIGKILL);
    const RunResult result = sender.finish(5s);
    EXPECT_EQ(result.signal, SIGKILL); // still playing when stopped
    // Thirty frames carry 210 packets, about ten passes of the file; eight start lines leave some
    // room.
    EXPECT_GE(count_of(result.out, "Playing file \"" + file.path + "\""), 8);
    ASSERT_EQ(datagrams.size(), 30u);
    for (size_t i = 0; i < datagrams.size(); ++i) {
        EXPECT_EQ(frame_index_of(datagrams[i]), i);
        EXPECT_EQ(payload_of(datagrams[i], 12), frames[i]) << "frame " << i;
    }
}

TEST(TsstreamerEndToEnd, PeriodsBeyondOneSecondKeepTheStreamGoing) {
    const StreamFile file(14);
    UdpReceiver receiver;
    // 7 x 204 bytes at 0.01 Mbps: one frame every 1.1424 s.
    Process sender(streamer(
        {"-f", file.path, "-p", std::to_string(receiver.port()), "-r", "-b", "0.01", "-l"}));
    // Two datagrams lie a whole period apart, so receiving both shows that the sender gets through
    // a wait longer than a second. Such a period does not fit the nanosecond part of a timespec,
    // which must stay below 1000000000.
    EXPECT_EQ(receiver.receive(2, 3s, 5s).size(), 2u);
    sender.signal(SIGKILL);
    const RunResult result = sender.finish(5s);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("delay 1142400000\n"), std::string::npos);
}

TEST(TsstreamerEndToEnd, RefusedDestinationIsWaitedFor) {
    const StreamFile file(700);
    // Nobody listens on this port, so the system answers a datagram there with a refusal. Port 0
    // would mean that none was found, and the test could say nothing.
    const uint16_t port = closed_port();
    ASSERT_NE(port, 0);
    Process sender(streamer({"-f", file.path, "-p", std::to_string(port)}));
    EXPECT_TRUE(sender.wait_for_output(
        "Waiting for destination 127.0.0.1:" + std::to_string(port) + "...\n", 5s));
    sender.signal(SIGKILL);
    // Waiting is normal operation: the notice goes to standard output, and standard error stays
    // empty.
    EXPECT_EQ(sender.finish(5s).err, "");
}

// On a real socket every other send goes out (the refusal comes back after
// it): the wait still adds up to the limit and ends the run.
TEST(TsstreamerEndToEnd, WaitLimitEndsTheWaitForARefusedDestination) {
    const StreamFile file(700);
    const uint16_t port = closed_port();
    ASSERT_NE(port, 0);
    const auto started = std::chrono::steady_clock::now();
    const RunResult result = testing_support::run(
        streamer({"-f", file.path, "-p", std::to_string(port), "--wait-limit=2"}), {}, 20s);
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string destination = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(result.exit_status, 1);
    // The notice is printed once, however many sends are refused during the wait.
    EXPECT_EQ(count_of(result.out, "Waiting for destination " + destination + "...\n"), 1);
    // Only the end is compared, so other lines, such as the one about falling behind, may come
    // before it.
    EXPECT_TRUE(result.err.ends_with("Destination " + destination +
                                     " still refuses the stream after 2 s; giving up\n"))
        << result.err;
    // The lower bound shows that the limit is really waited out. The upper one stays below the 20
    // s given to run(), so a wait without end fails here as well.
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 15s);
}

// -b 10 with 7 packets a frame asks 950 frames a second; the catch-up may add
// a tenth, the old repayment twice as many.
constexpr int MOST_FRAMES_A_SECOND = 1100;

// The most arrivals (kernel stamps, in seconds) within any one second.
int most_in_a_second(const std::vector<double> &arrivals) {
    int most = 0;
    size_t end = 0;
    for (size_t begin = 0; begin < arrivals.size(); ++begin) {
        while (end < arrivals.size() && arrivals[end] - arrivals[begin] < 1.0)
            ++end;
        most = std::max(most, static_cast<int>(end - begin));
    }
    return most;
}

// A stall (here the process stopped for 3 s) puts the sender 3 s behind its
// schedule: 1 s of it is made up at no more than 1.1 times the rate, the rest
// is given up, once said.
TEST(TsstreamerEndToEnd, AStallBeyondTheRepaidSecondIsReportedOnce) {
    const StreamFile file(7000);
    UdpReceiver receiver;
    Process sender(streamer({"-f", file.path, "-p", std::to_string(receiver.port()), "-l"}));
    ASSERT_EQ(receiver.receive(100, 2s, 5s).size(), 100u);
    sender.signal(SIGSTOP);
    usleep(3000000);
    sender.signal(SIGCONT);
    std::vector<double> arrivals;
    receiver.receive(3000, 2s, 10s, &arrivals);
    EXPECT_TRUE(sender.wait_for_output("of it is made up\n", 8s));
    sender.signal(SIGKILL);
    const std::string err = sender.finish(5s).err;
    EXPECT_TRUE(std::regex_match(err, std::regex("Sending fell (2\\.9[0-9]{2}|3\\.[0-9]{3}) s "
                                                 "behind; only 1\\.000 s of it is made up\n")))
        << err;
    ASSERT_GT(arrivals.size(), 2000u);
    // An emulated receiver gets no kernel arrival times to count by.
    if (!testing_support::runs_emulated()) {
        EXPECT_LE(most_in_a_second(arrivals), MOST_FRAMES_A_SECOND);
    }
}

// The wait for a refused destination is deliberate: the stream that follows
// it keeps the asked rate, with nothing to make up and nothing reported.
TEST(TsstreamerEndToEnd, AfterTheWaitForTheDestinationNothingIsMadeUp) {
    const StreamFile file(7000);
    const uint16_t port = closed_port();
    ASSERT_NE(port, 0);
    Process sender(streamer({"-f", file.path, "-p", std::to_string(port), "-l"}));
    ASSERT_TRUE(sender.wait_for_output(
        "Waiting for destination 127.0.0.1:" + std::to_string(port) + "...\n", 5s));
    UdpReceiver receiver(port);
    ASSERT_TRUE(receiver.bound());
    std::vector<double> arrivals;
    receiver.receive(3000, 4s, 15s, &arrivals);
    sender.signal(SIGKILL);
    EXPECT_EQ(sender.finish(5s).err, "");
    ASSERT_GT(arrivals.size(), 2000u);
    // An emulated receiver gets no kernel arrival times to count by.
    if (!testing_support::runs_emulated()) {
        EXPECT_LE(most_in_a_second(arrivals), MOST_FRAMES_A_SECOND);
    }
}

TEST(TsstreamerEndToEnd, RealTimePriorityWhenPermittedAndSilentlyWithoutIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to compare with and without CAP_SYS_NICE";
    const StreamFile file(20);
    UdpReceiver receiver;
    const auto options = streamer({"-f", file.path, "-p", std::to_string(receiver.port()), "-l"});
    // Taking CAP_SYS_NICE out of the bounding set keeps it from the program that setpriv then
    // executes, even for root. setpriv replaces itself with the streamer, so sender.pid() names
    // the streamer in both cases.
    std::vector<std::string> without_permission = {"setpriv", "--bounding-set", "-sys_nice"};
    without_permission.insert(without_permission.end(), options.begin(), options.end());
    const struct {
        std::vector<std::string> argv;
        int policy;
    } cases[] = {{options, 1 /* SCHED_FIFO */}, {without_permission, 0 /* SCHED_OTHER */}};
    for (const auto &c : cases) {
        Process sender(c.argv);
        // The policy may be read only after this line has appeared: before it the process may
        // still be setpriv or in the middle of its set-up.
        ASSERT_TRUE(sender.wait_for_output("Playing file", 5s));
        EXPECT_EQ(policy_of(sender.pid()), c.policy);
        EXPECT_EQ(receiver.receive(3, 2s, 5s).size(), 3u) << "still streaming";
        sender.signal(SIGKILL);
        // Being refused the priority is no error and is not reported; the stream goes on under the
        // normal policy.
        EXPECT_EQ(sender.finish(5s).err, "");
    }
}

TEST(TsstreamerEndToEnd, SetUpFailuresEndWithStatusOne) {
    const StreamFile file(10);
    // clock_line tells how far the streamer got. A refused option ends the run before anything is
    // printed, while the other failures come after the clock resolution has gone to standard
    // output. The row without options relies on there being no 10G_T2MI.ts in the directory the
    // streamer runs in.
    const struct {
        std::vector<std::string> options;
        std::string err;
        bool clock_line;
    } cases[] = {
        {{"-f", "/nonexistent/stream.ts"},
         "Cannot open \"/nonexistent/stream.ts\" for reading: No such file or directory\n",
         true},
        {{}, "Cannot open \"10G_T2MI.ts\" for reading: No such file or directory\n", true},
        {{"-f", file.path, "-i", "nosuchif0"},
         "Cannot bind to interface nosuchif0: No such device\n",
         true},
        // An infinite speed leaves a frame period of 0, finer than the clock.
        {{"-f", file.path, "-b", "inf"},
         "Clock resolution too small for bandwidth inf Mbps\n",
         true},
        {{"-f", file.path, "-d", "127.0.0.x"},
         "Cannot convert IPv4 address \"127.0.0.x\".\n",
         false},
        {{"-f", file.path, "-i", "interface-name16"},
         "Interface name \"interface-name16\" is too long (at most 15 characters).\n",
         false},
        {{"-f", file.path, "-F", "11:10"}, "Illegal FEC params: Product 11 * 10 > 100\n", false},
    };
    for (const auto &c : cases) {
        const RunResult result = testing_support::run(streamer(c.options), {}, 10s);
        EXPECT_EQ(result.exit_status, 1) << c.err;
        EXPECT_EQ(result.err, c.err);
        // rfind() with position 0 can match only at the very start, so it tests for a prefix.
        if (c.clock_line)
            EXPECT_EQ(result.out.rfind("Clock resolution: ", 0), 0u) << result.out;
        else
            EXPECT_EQ(result.out, "");
    }
}

// Files that give nothing to send end with status 1 and the reason, also
// with -l, which would otherwise replay them without a pause for ever.
TEST(TsstreamerEndToEnd, FilesWithNothingToSendFail) {
    const TempDir dir;
    const std::string empty = dir.file("empty.ts"), text = dir.file("notes.txt");
    testing_support::write_file(empty, "");
    // 400 bytes are more than two packets of 188, none of them starting with the sync byte 0x47.
    // The file is thus refused for its content and not for being too short.
    testing_support::write_file(text, std::string(400, 'x'));
    const struct {
        std::string file, err;
    } cases[] = {
        {empty, "Nothing to send: " + empty + " is empty\n"},
        {text, "File " + text + " contains TS packets without TS sync byte\nNothing to send: " +
                   text + " is not a TS file (no sync byte 0x47 at its start)\n"},
        {dir.path(), "Cannot read " + dir.path() + ": Is a directory\n"},
    };
    for (const auto &c : cases) {
        for (const bool loop : {false, true}) {
            std::vector<std::string> options = {"-f", c.file, "-p", "9"};
            if (loop)
                options.push_back("-l");
            const RunResult result = testing_support::run(streamer(options), {}, 10s);
            // With -l a streamer that kept replaying such a file would run into the 10 s limit,
            // and this is where it would show.
            EXPECT_FALSE(result.timed_out);
            EXPECT_EQ(result.exit_status, 1) << c.file;
            EXPECT_EQ(result.err, c.err);
        }
    }
}

TEST(TsstreamerEndToEnd, UsageForPEndsWithStatusOne) {
    const RunResult result = testing_support::run(streamer({"-P"}), {}, 10s);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err.rfind(std::string("Usage: ") + TSSTREAMER_PATH + " [-v]", 0), 0u);
    // Two synopsis lines, the 16 lines of the short options, --rtp-timestamps,
    // --ttl, --wait-limit, --pcr, --pcr-pid, --max-rate, --dscp and --help.
    EXPECT_EQ(count_of(result.err, "\n"), 28);
}

TEST(TsstreamerEndToEnd, HelpPrintsTheUsageOnStandardOutput) {
    const RunResult result = testing_support::run(streamer({"--help"}), {}, 10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind(std::string("Usage: ") + TSSTREAMER_PATH + " [-v]", 0), 0u);
    EXPECT_EQ(count_of(result.out, "\n"), 28);
}

namespace {

// Receivers on PORT, PORT + 2 and PORT + 4 (media, column FEC, row FEC).
struct FecReceivers {
    // The streamer derives the FEC ports from the media port, so all three must be free together.
    // A media port whose neighbours are taken is given up and another one tried, up to 20 times;
    // afterwards the test has to ask bound().
    FecReceivers() {
        for (int attempt = 0; attempt < 20 && !bound(); ++attempt) {
            media = std::make_unique<UdpReceiver>();
            const auto port = media->port();
            // Port 0 means that the media receiver got none. The upper limit keeps port + 4 within
            // 16 bits. Skipping leaves column and row as they were, so bound() stays false and the
            // loop goes on.
            if (port == 0 || port > 65000)
                continue;
            column = std::make_unique<UdpReceiver>(static_cast<uint16_t>(port + 2));
            row = std::make_unique<UdpReceiver>(static_cast<uint16_t>(port + 4));
        }
    }
    // The pointers are tested first because column and row are still null when each attempt was
    // skipped.
    bool bound() const { return media && column && row && column->bound() && row->bound(); }
    std::unique_ptr<UdpReceiver> media, column, row;
};

// Reads a 16-bit field with its high byte first; `at` + 1 must lie within the packet.
uint16_t be16(const Packet &bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Checks every FEC packet of one stream against the frames the sender meant
// to send (dropped ones included); returns how many were checked.
size_t check_fec_stream(const std::vector<Packet> &packets, const std::vector<Packet> &frames,
                        uint16_t first_sequence, int offset, int na, uint32_t ssrc_offset,
                        uint32_t media_ssrc) {
    size_t checked = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet &packet = packets[i];
        SCOPED_TRACE("FEC packet " + std::to_string(i));
        EXPECT_EQ(packet[0], 0x80);
        EXPECT_EQ(packet[1], 0x60);
        // The sequence numbers rise by one, and the cast lets 65535 be followed by 0.
        if (i > 0) {
            EXPECT_EQ(be16(packet, 2), static_cast<uint16_t>(be16(packets[i - 1], 2) + 1));
        }
        // Set up in the same second as the first media packet, or just before.
        const uint32_t setup_time = ssrc_of(packet) + ssrc_offset;
        // Unsigned subtraction accepts 0 or 1 second. A set-up later than the media start would
        // wrap to a huge number and fail.
        EXPECT_LE(media_ssrc - setup_time, 1u);
        // The 0x40 bit marks a row packet, which protects neighbouring frames (offset 1). Columns
        // must have an offset above 1 for this check to tell them apart.
        EXPECT_EQ(packet[24], offset == 1 ? 0x40 : 0x00);
        EXPECT_EQ(packet[25], offset);
        EXPECT_EQ(packet[26], na);
        // The packet names the lowest sequence number it protects; counted from first_sequence
        // modulo 65536, that is an index into frames.
        const size_t first = static_cast<uint16_t>(be16(packet, 12) - first_sequence);
        const size_t last = first + static_cast<size_t>((na - 1) * offset);
        // Ends the check before frames is read out of bounds. The count returned is then smaller
        // than the number of packets, so the caller's comparison fails too.
        if (last >= frames.size()) {
            ADD_FAILURE() << "protects frames beyond the stream: " << first << " to " << last;
            break;
        }
        // Rebuilds the parity from the expected frames: a column packet with first = 2, offset 5
        // and na = 4 covers frames 2, 7, 12 and 17. Every protected frame must be as long as frame
        // 0, because all are read up to that length.
        Packet xored(frames[0].size(), 0x00);
        for (size_t frame = first; frame <= last; frame += static_cast<size_t>(offset))
            for (size_t at = 0; at < xored.size(); ++at)
                xored[at] ^= frames[frame][at];
        // 28 is the 12-byte RTP header plus the 16-byte FEC header.
        EXPECT_EQ(payload_of(packet, 28), xored);
        // Length and payload type are XORed as well. They are the same in all protected frames, so
        // an even number cancels to 0 and an odd number leaves the value itself: a row of 5 gives
        // 7 * 188 = 1316 and 33, a column of 4 gives 0 and 0.
        const bool odd = na % 2 == 1;
        EXPECT_EQ(be16(packet, 14), odd ? frames[0].size() : 0u);
        EXPECT_EQ(packet[16], odd ? 33 : 0);
        ++checked;
    }
    return checked;
}

} // namespace

TEST(TsstreamerEndToEnd, FecStreamsProtectEveryFrameIncludingDropped) {
    const StreamFile file(695); // and the 5 inserted: 100 frames
    FecReceivers receivers;
    ASSERT_TRUE(receivers.bound());
    const auto frames = expected_frames(expected_packets(file.bytes, {}), 7);
    // The number must divide evenly into rows, and all frames must be full, for the packet counts
    // and the XOR check below to hold.
    ASSERT_EQ(frames.size(), 100u); // 20 rows of 5
    const RunResult result = testing_support::run(
        streamer({"-f", file.path, "-p", std::to_string(receivers.media->port()), "-b", "50", "-F",
                  "5:4", "-s", "1", "-e", "20"}),
        {}, 20s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("Using FEC: cols (L) = 5 rows (D) = 4, skew factor = 1\n"),
              std::string::npos);
    // The streamer has already ended, so these calls collect what is waiting in the three sockets.
    // Asking for 1000 FEC packets, far more than expected, lets surplus ones show up in the
    // counts.
    const auto media = receivers.media->receive(frames.size(), 300ms, 10s);
    const auto columns = receivers.column->receive(1000, 300ms, 10s);
    const auto rows = receivers.row->receive(1000, 300ms, 10s);
    ASSERT_FALSE(media.empty());
    EXPECT_LT(media.size(), frames.size()); // some were dropped
    const uint32_t media_ssrc = ssrc_of(media[0]);
    // Derived from the SSRC and not from the first datagram's own sequence number, because the
    // first frame may be among the dropped ones.
    const auto first_sequence = static_cast<uint16_t>(media_ssrc + 1);
    EXPECT_EQ(rows.size(), 20u);
    // Column i completes blocks in rows i + 3, i + 7, ...: 5 + 4 + 4 + 4 + 4.
    EXPECT_EQ(columns.size(), 21u);
    // Rows protect 5 neighbouring frames; columns protect 4 frames that lie 5 apart, one from each
    // of 4 rows. The 7 and 14 are the SSRC offsets of the two streams. Frames that were dropped
    // are part of the expected parity, so a sender that left them out of its FEC would fail here.
    EXPECT_EQ(check_fec_stream(rows, frames, first_sequence, 1, 5, 7, media_ssrc), rows.size());
    EXPECT_EQ(check_fec_stream(columns, frames, first_sequence, 5, 4, 14, media_ssrc),
              columns.size());
}
