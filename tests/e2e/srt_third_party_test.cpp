// tsfeed --srt and tsstreamer --srt against the SRT peers of the field, all
// on 127.0.0.1: srt-live-transmit and GStreamer's srtsink sending into tsfeed
// (each as caller and as listener, encrypted and not), and tsstreamer sending
// into srt-live-transmit and GStreamer's srtsrc. Every capture is compared
// byte for byte with the model of what tsstreamer sent. A test is skipped
// only when its peer is missing.
#include "board.h"
#include "process.h"
#include "stream_oracle.h"
#include "temp_dir.h"
#include "third_party.h"
#include "ts_generator.h"
#include "udp.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace testing_support;
using namespace third_party;
using namespace std::chrono_literals;

namespace {

// The figure goes both to the model and to the streamer's -b. The two must stay equal, or a
// capture is compared with a stream meant for another rate.
constexpr double RATE_MBPS = 10;
// No character that a URL would need escaped: srt-live-transmit takes its
// passphrase from the URL as it stands.
const std::string SECRET = "site-passphrase-0123";

// The model's packets are grouped seven to a frame and the frames joined end to end, so a
// comparison with this string checks bytes and their order but not where one message ends and the
// next begins.
std::string expected_stream(const std::vector<uint8_t> &file) {
    OracleOptions options;
    options.bandwidth_mbps = RATE_MBPS;
    std::string expected;
    for (const Packet &frame : expected_frames(expected_packets(file, options), 7))
        expected.append(frame.begin(), frame.end());
    return expected;
}

// Finding gst-launch-1.0 does not prove that an SRT element is there, since elements come in
// separate plugins. A zero exit status from gst-inspect-1.0 counts as present.
bool gst_has(const char *element) {
    return run({"gst-inspect-1.0", element}, {}, 30s).exit_status == 0;
}

// A file's size once it has reached `bytes`, or what it had when the time ran out.
size_t wait_for_file_size(const std::string &path, size_t bytes, std::chrono::seconds limit) {
    struct stat status {};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // A file that has grown past the goal also yields `bytes`, so a caller's equality check on
        // the size cannot show a surplus; only comparing the contents does.
        if (stat(path.c_str(), &status) == 0 && static_cast<size_t>(status.st_size) >= bytes)
            return bytes;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline, so that a failure reports how far the file got. A file
    // that was never created gives 0.
    return stat(path.c_str(), &status) == 0 ? static_cast<size_t>(status.st_size) : 0;
}

// Where two captures part, as a short message rather than a dump of binary.
std::string difference(const std::string &got, const std::string &expected) {
    // An empty result means equal, which lets a test compare it with "" and print only this
    // message on failure.
    if (got == expected)
        return "";
    // When one capture is a prefix of the other, the count stops at the shorter length: "abc"
    // against "abcd" gives 3.
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return std::to_string(got.size()) + " bytes against " + std::to_string(expected.size()) +
           " expected; the first difference at byte " + std::to_string(at);
}

enum class Tool { live_transmit, gstreamer };

struct SenderCase {
    const char *name;
    Tool tool;
    // Sets both ends at once: the third-party sender takes the opposite role, and the listening
    // end is started first.
    bool tsfeed_listens;
    bool encrypted;
};

// Each tool appears once in each role, and once with and once without encryption.
const SenderCase SENDERS[] = {
    {"srt-live-transmit calls", Tool::live_transmit, true, false},
    {"srt-live-transmit listens, AES-128", Tool::live_transmit, false, true},
    {"srtsink calls, AES-128", Tool::gstreamer, true, true},
    {"srtsink listens", Tool::gstreamer, false, false},
};

// The third-party sender's command: raw UDP from tsstreamer in on `udp`,
// SRT out, calling or listening on `srt`.
std::vector<std::string> sender_command(const SenderCase &each, uint16_t udp, uint16_t srt) {
    // The flag speaks of tsfeed while this URL is the sender's, hence the inversion. Both forms
    // already hold a '?', so further parameters are joined with '&'.
    const std::string role = each.tsfeed_listens
                                 ? "srt://127.0.0.1:" + port_text(srt) + "?mode=caller"
                                 : "srt://:" + port_text(srt) + "?mode=listener";
    if (each.tool == Tool::live_transmit)
        return {"srt-live-transmit", "-q", "udp://127.0.0.1:" + port_text(udp),
                role + (each.encrypted ? "&pbkeylen=16&passphrase=" + SECRET : "")};
    // gst-launch gives a name=value argument to the element before it, so everything pushed below
    // must follow srtsink and come before any other element.
    std::vector<std::string> gst =
        words("gst-launch-1.0 udpsrc address=127.0.0.1 port=" + port_text(udp) +
              " buffer-size=8388608 ! srtsink");
    gst.push_back("uri=" + role);
    gst.push_back("wait-for-connection=true");
    if (each.encrypted) {
        gst.push_back("passphrase=" + SECRET);
        gst.push_back("pbkeylen=16");
    }
    return gst;
}

class SrtThirdParty : public BoardTest {
  protected:
    std::string sample_file(const std::vector<uint8_t> &bytes) {
        const std::string path = state.file("sample.ts");
        write_file(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
    // Holds the same SECRET that the peers get on their command line, plus a line end. The
    // encrypted cases connect only if the program leaves that line end out of the passphrase.
    std::string key_file() {
        const std::string path = state.file("key");
        write_file(path, SECRET + "\n");
        chmod(path.c_str(), 0600);
        return path;
    }
};

TEST_F(SrtThirdParty, PeersOfTheFieldSendIntoTsfeed) {
    REQUIRE_TOOLS("srt-live-transmit", "gst-launch-1.0");
    if (!gst_has("srtsink"))
        GTEST_SKIP() << "GStreamer's srtsink is not installed (gstreamer1.0-plugins-bad)";
    TsGeneratorConfig config;
    config.packet_count = 4000;
    const std::vector<uint8_t> bytes = generate_ts(config);
    const std::string file = sample_file(bytes);
    const std::string expected = expected_stream(bytes);
    const std::string key = key_file();
    for (const SenderCase &each : SENDERS) {
        SCOPED_TRACE(each.name);
        // A new board for each case starts with an empty capture, so the comparison at the end
        // covers this case alone. It must be in place before board.dir() goes into tsfeed's
        // command.
        board = SimulatedBoard(state.file(std::string("board-") + each.name));
        const uint16_t udp = free_udp_port();
        const uint16_t srt = static_cast<uint16_t>(udp + 2); // free_udp_port checks it too
        std::vector<std::string> feed_argv{TSFEED_PATH};
        feed_argv.push_back(each.tsfeed_listens ? "--srt=srt://:" + port_text(srt) + "?pbkeylen=16"
                                                : "--srt=srt://127.0.0.1:" + port_text(srt));
        if (each.encrypted)
            feed_argv.push_back("--srt-passphrase-file=" + key);
        std::optional<Process> feed;
        // Whoever listens has to be bound before the other calls. Here tsfeed starts ahead of the
        // sender; in the other role it starts below, once the sender's SRT port is bound.
        if (each.tsfeed_listens) {
            feed.emplace(under_boardsim(board.dir(), {}, feed_argv));
            ASSERT_TRUE(wait_until_bound(srt, 10s));
        }
        Process sender(sender_command(each, udp, srt));
        // srtsink may hold its pipeline back until a peer connects, so for GStreamer an unbound
        // UDP port is no failure yet. It is asserted after the connection instead.
        ASSERT_TRUE(wait_until_bound(udp, 10s) || each.tool == Tool::gstreamer);
        if (!each.tsfeed_listens) {
            ASSERT_TRUE(wait_until_bound(srt, 10s));
            feed.emplace(under_boardsim(board.dir(), {}, feed_argv));
        }
        // What goes before the connection would be lost on the way in.
        if (!feed->wait_for_output("SRT: connected to", 15s)) {
            // Both are killed first so that finish() can collect their error output for the
            // message without waiting for a normal end.
            sender.signal(SIGKILL);
            feed->signal(SIGKILL);
            FAIL() << "no connection: " << feed->finish(5s).err << sender.finish(5s).err;
        }
        ASSERT_TRUE(wait_until_bound(udp, 10s));
        const RunResult sent = run({TSSTREAMER_PATH, "-u", "-f", file, "-b",
                                    std::to_string(RATE_MBPS), "-p", port_text(udp)},
                                   {}, 60s);
        EXPECT_EQ(sent.exit_status, 0) << sent.err;
        // The streamer's exit does not mean that the last bytes have come through the peer and
        // SRT's latency buffer. Stopping tsfeed before the capture is full could cut off the tail.
        EXPECT_TRUE(board.wait_for_capture(expected.size(), 15s));
        feed->signal(SIGTERM);
        const RunResult fed = feed->finish(10s);
        EXPECT_EQ(fed.exit_status, 0) << fed.err;
        EXPECT_EQ(fed.err.find("dropped"), std::string::npos) << fed.err;
        EXPECT_EQ(difference(board.capture(), expected), "");
        // The sender's UDP input has no end, so it would run on. It is killed, and its exit status
        // is not checked.
        sender.signal(SIGKILL);
    }
}

// The peer is the listener in each of these cases and tsstreamer the caller, so no role is kept
// here.
struct ReceiverCase {
    const char *name;
    Tool tool;
    bool encrypted;
};

const ReceiverCase RECEIVERS[] = {
    {"srt-live-transmit", Tool::live_transmit, false},
    {"srt-live-transmit, AES-256", Tool::live_transmit, true},
    {"srtsrc", Tool::gstreamer, false},
    {"srtsrc, AES-256", Tool::gstreamer, true},
};

TEST_F(SrtThirdParty, TsstreamerSendsIntoPeersOfTheField) {
    REQUIRE_TOOLS("srt-live-transmit", "gst-launch-1.0");
    if (!gst_has("srtsrc"))
        GTEST_SKIP() << "GStreamer's srtsrc is not installed (gstreamer1.0-plugins-bad)";
    TsGeneratorConfig config;
    config.packet_count = 4000;
    const std::vector<uint8_t> bytes = generate_ts(config);
    const std::string file = sample_file(bytes);
    const std::string expected = expected_stream(bytes);
    const std::string key = key_file();
    for (const ReceiverCase &each : RECEIVERS) {
        SCOPED_TRACE(each.name);
        const uint16_t port = free_udp_port();
        const std::string received = state.file(std::string("received-") + each.name);
        const std::string listen = "srt://:" + port_text(port) + "?mode=listener";
        std::vector<std::string> receiver;
        // srt-live-transmit hands each message on as a datagram: its file
        // output keeps the last few in a buffer that a stop does not write.
        const UdpReceiver handed_on;
        if (each.tool == Tool::live_transmit) {
            receiver = {"srt-live-transmit", "-q",
                        listen + (each.encrypted ? "&pbkeylen=32&passphrase=" + SECRET : ""),
                        "udp://127.0.0.1:" + port_text(handed_on.port())};
        } else {
            // With -e an interrupt becomes an end of stream, so the SIGINT below lets filesink
            // finish its file before it is read.
            receiver = words("gst-launch-1.0 -e srtsrc");
            receiver.push_back("uri=" + listen);
            if (each.encrypted) {
                receiver.push_back("passphrase=" + SECRET);
                receiver.push_back("pbkeylen=32");
            }
            receiver.push_back("!");
            receiver.push_back("filesink");
            // Passed as one argument because the path contains the case's name, which can hold a
            // space and a comma, as in "srtsrc, AES-256".
            receiver.push_back("location=" + received);
        }
        Process peer(receiver);
        ASSERT_TRUE(wait_until_bound(port, 10s));
        std::vector<std::string> streamer{TSSTREAMER_PATH,
                                          "-f",
                                          file,
                                          "-b",
                                          std::to_string(RATE_MBPS),
                                          "--srt=srt://127.0.0.1:" + port_text(port) +
                                              (each.encrypted ? "?pbkeylen=32" : "")};
        if (each.encrypted)
            streamer.push_back("--srt-passphrase-file=" + key);
        const RunResult sent = run(streamer, {}, 60s);
        EXPECT_EQ(sent.exit_status, 0) << sent.err;
        std::string got;
        if (each.tool == Tool::live_transmit) {
            // The number of datagrams is rounded up because the last frame may be short: 752000
            // bytes at 1316 a frame are 571 full frames and one of 564 bytes, so 572. They are
            // joined as they arrive, so a lost or misplaced one shows as a difference.
            for (const auto &datagram :
                 handed_on.receive((expected.size() + FRAME_PAYLOAD - 1) / FRAME_PAYLOAD, 3s, 20s))
                got.append(datagram.begin(), datagram.end());
            peer.signal(SIGINT);
            peer.finish(10s);
        } else {
            // The peer is stopped only after the file has its full size or the time is up; an
            // earlier stop could lose what is still on its way.
            EXPECT_EQ(wait_for_file_size(received, expected.size(), 15s), expected.size());
            peer.signal(SIGINT);
            peer.finish(10s);
            got = read_file(received);
        }
        EXPECT_EQ(difference(got, expected), "");
    }
}

} // namespace

namespace {

// SRT messages that are not whole TS packets meet the raw receive's check:
// dropped, said and counted; the whole ones reach the device.
TEST_F(SrtThirdParty, MessagesThatAreNotWholePacketsAreDroppedAndCounted) {
    REQUIRE_TOOLS("srt-live-transmit");
    const uint16_t udp = free_udp_port();
    const uint16_t srt = static_cast<uint16_t>(udp + 2);
    Process feed(under_boardsim(board.dir(), {}, {TSFEED_PATH, "--srt=srt://:" + port_text(srt)}));
    ASSERT_TRUE(wait_until_bound(srt, 10s));
    Process sender({"srt-live-transmit", "-q", "udp://127.0.0.1:" + port_text(udp),
                    "srt://127.0.0.1:" + port_text(srt) + "?mode=caller"});
    // The test datagrams are sent once and never repeated, so the SRT connection and the UDP input
    // below must both be up first.
    ASSERT_TRUE(feed.wait_for_output("SRT: connected to", 15s));
    ASSERT_TRUE(wait_until_bound(udp, 10s));
    // Seven packets filled with 0x11, each then given the sync byte 0x47 at its start: offsets 0,
    // 188, 376 and so on.
    std::vector<uint8_t> whole(FRAME_PAYLOAD, 0x11);
    for (size_t at = 0; at < whole.size(); at += TS)
        whole[at] = 0x47;
    std::vector<uint8_t> unsynced = whole;
    // Spoils the third packet's sync byte, at 2 * 188 = 376, the offset that the expected messages
    // name. The length stays valid, so only the sync check can refuse it.
    unsynced[2 * TS] = 0x48;
    const UdpSender udp_sender;
    // Each byte equals the sync byte, which leaves the length as the only ground for refusal.
    udp_sender.send(udp, std::vector<uint8_t>(100, 0x47)); // not a multiple of 188 or 204
    udp_sender.send(udp, unsynced);
    // Sent last, so its arrival in the capture also shows that tsfeed carries on after the two
    // refusals.
    udp_sender.send(udp, whole);
    EXPECT_TRUE(board.wait_for_capture(whole.size(), 10s));
    EXPECT_TRUE(feed.wait_for_output("no sync byte at byte 376", 10s));
    feed.signal(SIGTERM);
    const RunResult fed = feed.finish(10s);
    sender.signal(SIGKILL);
    EXPECT_EQ(fed.exit_status, 0) << fed.err;
    EXPECT_NE(fed.err.find("Datagram of 100 bytes dropped: not whole TS packets\n"),
              std::string::npos)
        << fed.err;
    EXPECT_NE(fed.err.find("Datagram of 1316 bytes dropped: no sync byte at byte 376\n"),
              std::string::npos)
        << fed.err;
    // Both refusals, the wrong length and the missing sync byte, fall under the same count of 2;
    // neither comes near the 2048-byte limit.
    EXPECT_NE(fed.err.find("Datagrams dropped: 2 (2 not whole TS packets, 0 longer than 2048 "
                           "bytes)\n"),
              std::string::npos)
        << fed.err;
    // Equality, not mere presence: a single byte from either refused message would fail here.
    EXPECT_EQ(board.capture(), std::string(whole.begin(), whole.end()));
}

} // namespace
