// tsstreamer --srt into the real tsfeed --srt under the board simulator: the
// device receives, byte for byte, the stream the streamer meant to send,
// whichever side listens, encrypted or not; a sender with the wrong
// passphrase gets nothing through; a peer that goes and comes back is
// taken up again with no byte written twice.
#include "board.h"
#include "process.h"
#include "stream_oracle.h"
#include "temp_dir.h"
#include "ts_generator.h"
#include "udp.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

constexpr double RATE_MBPS = 40;

std::vector<uint8_t> sample(int packets, unsigned seed) {
    TsGeneratorConfig config;
    config.packet_count = packets;
    config.seed = seed;
    return generate_ts(config);
}

std::string expected_stream(const std::vector<uint8_t> &file) {
    OracleOptions options;
    options.bandwidth_mbps = RATE_MBPS;
    std::string expected;
    for (const Packet &frame : expected_frames(expected_packets(file, options), 7))
        expected.append(frame.begin(), frame.end());
    return expected;
}

class SrtIntoTsfeed : public BoardTest {
  protected:
    std::string file_of(const std::vector<uint8_t> &bytes, const std::string &name) {
        const std::string path = state.file(name);
        write_file(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
    std::string passphrase_file(const std::string &name, const std::string &text) {
        const std::string path = state.file(name);
        write_file(path, text + "\n");
        chmod(path.c_str(), 0600);
        return path;
    }
    std::vector<std::string> streamer(const std::string &file, const std::string &url,
                                      const std::string &passphrase = {}) {
        std::vector<std::string> argv{TSSTREAMER_PATH,           "-f",          file, "-b",
                                      std::to_string(RATE_MBPS), "--srt=" + url};
        if (!passphrase.empty())
            argv.push_back("--srt-passphrase-file=" + passphrase);
        return argv;
    }
    std::vector<std::string> tsfeed(const std::string &url, const std::string &passphrase = {}) {
        std::vector<std::string> argv{TSFEED_PATH, "--srt=" + url};
        if (!passphrase.empty())
            argv.push_back("--srt-passphrase-file=" + passphrase);
        return under_boardsim(board.dir(), {}, argv);
    }
};

struct Way {
    const char *name;
    bool tsfeed_listens;
    const char *keys; // added to both URLs
    bool encrypted;
};

const Way WAYS[] = {
    {"tsfeed listens", true, "", false},
    {"tsfeed calls", false, "", false},
    {"tsfeed listens, AES-128", true, "&pbkeylen=16", true},
    {"tsfeed calls, AES-256, latency 300 ms", false, "&pbkeylen=32&latency=300", true},
};

TEST_F(SrtIntoTsfeed, CapturesTheStreamExactlyEitherWayRound) {
    const std::vector<uint8_t> bytes = sample(3000, 1);
    const std::string file = file_of(bytes, "sample.ts");
    const std::string expected = expected_stream(bytes);
    const std::string key = passphrase_file("key", "a passphrase of the site");
    for (const Way &way : WAYS) {
        SCOPED_TRACE(way.name);
        const SimulatedBoard fresh(state.file(std::string("board-") + way.name));
        board = fresh;
        const uint16_t port = free_udp_port();
        const std::string listen = "srt://:" + std::to_string(port) + "?mode=listener" + way.keys;
        const std::string call =
            "srt://127.0.0.1:" + std::to_string(port) + "?mode=caller" + way.keys;
        const std::string secret = way.encrypted ? key : std::string();
        RunResult sent;
        RunResult fed;
        if (way.tsfeed_listens) {
            Process feed(tsfeed(listen, secret));
            ASSERT_TRUE(wait_until_bound(port, 10s));
            sent = run(streamer(file, call, secret), {}, 60s);
            EXPECT_TRUE(board.wait_for_capture(expected.size(), 10s));
            feed.signal(SIGTERM);
            fed = feed.finish(10s);
        } else {
            Process stream(streamer(file, listen, secret));
            ASSERT_TRUE(wait_until_bound(port, 10s));
            Process feed(tsfeed(call, secret));
            sent = stream.finish(60s);
            EXPECT_TRUE(board.wait_for_capture(expected.size(), 10s));
            feed.signal(SIGINT);
            fed = feed.finish(10s);
        }
        EXPECT_EQ(sent.exit_status, 0) << sent.err;
        EXPECT_EQ(fed.exit_status, 0) << fed.err;
        EXPECT_FALSE(fed.timed_out) << "a stop must end tsfeed --srt at once";
        EXPECT_NE(fed.err.find("SRT: connected to 127.0.0.1:"), std::string::npos) << fed.err;
        EXPECT_EQ(fed.err.find("dropped"), std::string::npos) << fed.err;
        EXPECT_NE(fed.out.find(" dropped 0, undecryptable 0,"), std::string::npos) << fed.out;
        EXPECT_NE(sent.err.find(", unacknowledged at the end 0\n"), std::string::npos) << sent.err;
        EXPECT_EQ(board.capture(), expected);
    }
}

// The last messages lost with nothing sent after them show no gap to the
// receiver, which asks for none of them again. The streamer counts them:
// exactly the frames that the capture lacks at its end, and nothing twice.
TEST_F(SrtIntoTsfeed, TheLastMessagesLostAreCountedByTheStreamer) {
    // About a second of stream; from half a second on the relay carries
    // nothing for 1.5 s, past the stream's end.
    const std::vector<uint8_t> bytes = sample(26600, 7);
    const std::string file = file_of(bytes, "sample.ts");
    const std::string expected = expected_stream(bytes);
    const uint16_t port = free_udp_port();
    const uint16_t relay_port = free_udp_port();
    Process feed(tsfeed("srt://:" + std::to_string(port)));
    ASSERT_TRUE(wait_until_bound(port, 10s));
    Process relay({IMPAIR_RELAY_PATH, "--in", std::to_string(relay_port), "--out",
                   std::to_string(port), "--delay", "10", "--outage", "500:1500", "--back",
                   "--back-delay", "10", "--idle-exit", "1000", "--max-seconds", "30"});
    ASSERT_TRUE(wait_until_bound(relay_port, 10s));
    const RunResult sent =
        run(streamer(file, "srt://127.0.0.1:" + std::to_string(relay_port)), {}, 60s);
    const RunResult relayed = relay.finish(40s);
    feed.signal(SIGTERM);
    const RunResult fed = feed.finish(10s);
    EXPECT_EQ(sent.exit_status, 0) << sent.err;
    EXPECT_EQ(relayed.exit_status, 0) << relayed.err;
    EXPECT_EQ(fed.exit_status, 0) << fed.err;
    const std::string tag = ", unacknowledged at the end ";
    const size_t at = sent.err.find(tag);
    ASSERT_NE(at, std::string::npos) << sent.err;
    const size_t unacknowledged = strtoul(sent.err.c_str() + at + tag.size(), nullptr, 10);
    const std::string capture = board.capture();
    ASSERT_LT(capture.size(), expected.size());
    EXPECT_EQ(capture, expected.substr(0, capture.size()));
    EXPECT_GT(unacknowledged, 100u);
    // One message a frame; the last frame may be short.
    constexpr size_t FRAME = 7 * 188;
    EXPECT_EQ(unacknowledged, (expected.size() - capture.size() + FRAME - 1) / FRAME);
    EXPECT_NE(fed.out.find(" dropped 0, undecryptable 0,"), std::string::npos) << fed.out;
}

TEST_F(SrtIntoTsfeed, AWrongOrMissingPassphraseGetsNothingThrough) {
    const std::vector<uint8_t> bytes = sample(1000, 2);
    const std::string file = file_of(bytes, "sample.ts");
    const std::string right = passphrase_file("right", "the right passphrase");
    const std::string wrong = passphrase_file("wrong", "a wrong passphrase");
    const uint16_t port = free_udp_port();
    Process feed(tsfeed("srt://:" + std::to_string(port), right));
    ASSERT_TRUE(wait_until_bound(port, 10s));
    const std::string call = "srt://127.0.0.1:" + std::to_string(port);
    for (const std::string &secret : {wrong, std::string()}) {
        // The streamer calls again and again; it is stopped here.
        Process stream(streamer(file, call, secret));
        EXPECT_TRUE(stream.wait_for_output("cannot connect to 127.0.0.1", 10s));
        stream.signal(SIGKILL);
        const RunResult refused = stream.finish(10s);
        EXPECT_EQ(refused.err.find("SRT: connected"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(board.capture(), "") << "nothing of a refused sender reaches the device";
    // The one with the right passphrase is taken as ever.
    const RunResult sent = run(streamer(file, call, right), {}, 60s);
    EXPECT_EQ(sent.exit_status, 0) << sent.err;
    const std::string expected = expected_stream(bytes);
    EXPECT_TRUE(board.wait_for_capture(expected.size(), 10s));
    feed.signal(SIGHUP);
    const RunResult fed = feed.finish(10s);
    EXPECT_EQ(fed.exit_status, 0) << fed.err;
    EXPECT_EQ(board.capture(), expected);
    EXPECT_NE(fed.err.find(" refused: wrong passphrase\n"), std::string::npos) << fed.err;
    EXPECT_NE(fed.err.find(" refused: no passphrase, but this side encrypts\n"), std::string::npos)
        << fed.err;
    // Each refusal said in a few lines at most, not one per attempt.
    EXPECT_LT(std::count(fed.err.begin(), fed.err.end(), '\n'), 40) << fed.err;
}

// A listener takes the next sender once one has gone; a caller calls again
// once its listener has gone and finds the new one. Either way the capture
// is each stream once, in order.
TEST_F(SrtIntoTsfeed, APeerThatGoesAndComesBackIsTakenUpAgain) {
    const std::vector<uint8_t> first = sample(1500, 3);
    const std::vector<uint8_t> second = sample(1500, 4);
    const std::string first_file = file_of(first, "first.ts");
    const std::string second_file = file_of(second, "second.ts");
    const std::string expected = expected_stream(first) + expected_stream(second);
    for (const bool tsfeed_listens : {true, false}) {
        SCOPED_TRACE(tsfeed_listens ? "tsfeed listens" : "tsfeed calls");
        const SimulatedBoard fresh(state.file(tsfeed_listens ? "board-listens" : "board-calls"));
        board = fresh;
        const uint16_t port = free_udp_port();
        const std::string listen = "srt://:" + std::to_string(port);
        const std::string call = "srt://127.0.0.1:" + std::to_string(port);
        std::optional<Process> feed;
        if (tsfeed_listens) {
            feed.emplace(tsfeed(listen));
            ASSERT_TRUE(wait_until_bound(port, 10s));
        }
        for (const std::string &file : {first_file, second_file}) {
            const size_t before = board.capture().size();
            if (tsfeed_listens) {
                EXPECT_EQ(run(streamer(file, call), {}, 60s).exit_status, 0);
            } else {
                Process stream(streamer(file, listen));
                ASSERT_TRUE(wait_until_bound(port, 10s));
                if (!feed)
                    feed.emplace(tsfeed(call));
                EXPECT_EQ(stream.finish(60s).exit_status, 0);
            }
            EXPECT_TRUE(board.wait_for_capture(before + 1, 10s));
        }
        EXPECT_TRUE(board.wait_for_capture(expected.size(), 10s));
        feed->signal(SIGTERM);
        const RunResult fed = feed->finish(10s);
        EXPECT_EQ(fed.exit_status, 0) << fed.err;
        EXPECT_EQ(board.capture(), expected);
    }
}

// Junk at the listener's port, a flood of callers while one sends, and a
// caller with the longest streamid: said in bounded lines, the accepted
// stream unharmed.
TEST_F(SrtIntoTsfeed, BadInputLeavesTheAcceptedStreamUnharmed) {
    const std::vector<uint8_t> bytes = sample(60000, 5);
    const std::string file = file_of(bytes, "sample.ts");
    const std::vector<uint8_t> other = sample(200, 6);
    const std::string other_file = file_of(other, "other.ts");
    const uint16_t port = free_udp_port();
    Process feed(tsfeed("srt://:" + std::to_string(port)));
    ASSERT_TRUE(wait_until_bound(port, 10s));
    const UdpSender junk;
    for (int i = 0; i < 200; ++i)
        junk.send(port, std::vector<uint8_t>(static_cast<size_t>(i % 64 + 1), uint8_t(i)));
    const std::string call =
        "srt://127.0.0.1:" + std::to_string(port) + "?streamid=" + std::string(512, 'x');
    Process stream(streamer(file, call));
    ASSERT_TRUE(feed.wait_for_output("SRT: connected to", 10s));
    std::vector<std::unique_ptr<Process>> flood;
    for (int i = 0; i < 10; ++i)
        flood.push_back(std::make_unique<Process>(
            streamer(other_file, "srt://127.0.0.1:" + std::to_string(port))));
    for (int i = 0; i < 200; ++i)
        junk.send(port, std::vector<uint8_t>(static_cast<size_t>(i % 64 + 1), uint8_t(i)));
    // Gone before the accepted sender ends, or one of them would be next.
    EXPECT_TRUE(feed.wait_for_output("a sender is connected already", 10s));
    for (auto &caller : flood)
        caller->signal(SIGKILL);
    EXPECT_EQ(stream.finish(60s).exit_status, 0);
    const std::string expected = expected_stream(bytes);
    EXPECT_TRUE(board.wait_for_capture(expected.size(), 10s));
    feed.signal(SIGINT);
    const RunResult fed = feed.finish(10s);
    EXPECT_EQ(fed.exit_status, 0) << fed.err;
    EXPECT_EQ(board.capture(), expected);
    for (size_t at = fed.err.find('\n'), start = 0; at != std::string::npos;
         start = at + 1, at = fed.err.find('\n', start))
        EXPECT_LT(at - start, 300u) << "a line of unbounded length";
}

TEST_F(SrtIntoTsfeed, AStopEndsAListenerThatWaits) {
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
        const uint16_t port = free_udp_port();
        const std::string metrics = state.file("srt.prom");
        std::vector<std::string> argv = tsfeed("srt://:" + std::to_string(port));
        argv.push_back("--metrics-file=" + metrics);
        Process feed(argv);
        ASSERT_TRUE(wait_until_bound(port, 10s));
        feed.signal(stop);
        const RunResult fed = feed.finish(5s);
        EXPECT_FALSE(fed.timed_out) << strsignal(stop);
        EXPECT_EQ(fed.exit_status, 0) << strsignal(stop) << fed.err;
        EXPECT_NE(fed.err.find("Resident memory: "), std::string::npos) << fed.err;
        // The metrics file's last text says the stop, and what it waited as.
        const std::string text = read_file(metrics);
        EXPECT_NE(text.find("tsfeed_srt_running{device=\"/dev/tsdma0\"} 0\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("tsfeed_srt_connected{device=\"/dev/tsdma0\"} 0\n"), std::string::npos)
            << text;
    }
}

} // namespace

namespace {

// libsrt is loaded only when an SRT mode starts (the tests name another file
// through the programs' test hook): an SRT mode that cannot load it, or finds
// a library without its functions, ends at once and says which and why; a run
// without SRT never looks for it.
TEST_F(SrtIntoTsfeed, AnSrtModeWithoutItsLibraryEndsAtStartSayingWhy) {
    const std::string file = file_of(sample(200, 7), "sample.ts");
    const std::string url = "srt://127.0.0.1:" + std::to_string(free_udp_port());
    struct Library {
        const char *file;
        const char *reason;
    };
    const Library absent{"libsrt-absent.so.1.5", "cannot open shared object file"};
    const Library wrong{"libc.so.6", "lacks srt_startup"};
    for (const Library &library : {absent, wrong}) {
        SCOPED_TRACE(library.file);
        const Environment environment{{"TSBOARD_SRT_LIBRARY", library.file}};
        for (const std::vector<std::string> &argv : {streamer(file, url), tsfeed(url)}) {
            const RunResult result = run(argv, environment, 10s);
            EXPECT_EQ(result.exit_status, 1) << result.err;
            EXPECT_NE(result.err.find(std::string("the SRT library ") + library.file),
                      std::string::npos)
                << result.err;
            EXPECT_NE(result.err.find(library.reason), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("SRT: connected"), std::string::npos) << result.err;
        }
    }
    const UdpReceiver receiver;
    ASSERT_TRUE(receiver.bound());
    const RunResult plain =
        run({TSSTREAMER_PATH, "-f", file, "-u", "-b", "40", "-p", std::to_string(receiver.port())},
            {{"TSBOARD_SRT_LIBRARY", absent.file}}, 30s);
    EXPECT_EQ(plain.exit_status, 0) << plain.err;
    EXPECT_FALSE(receiver.receive(1, 500ms, 5s).empty()) << "the stream without SRT is sent";
}

} // namespace
