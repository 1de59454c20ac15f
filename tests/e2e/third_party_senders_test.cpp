// Third-party SMPTE 2022-1 senders against tsfeed, all on 127.0.0.1: ffmpeg's
// and GStreamer's FEC senders through a seeded dropping relay into tsfeed's
// driver offload under the board simulator. The tools are found on the PATH;
// a test is skipped only when one is missing.
#include "board.h"
#include "process.h"
#include "temp_dir.h"
#include "third_party.h"
#include "udp.h"

#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace testing_support;
using namespace third_party;
using namespace std::chrono_literals;

namespace {

// The seeded dropping relay, relaying the FEC ports unimpaired and recording
// the media payloads as they came, before any drop. It ends by itself once
// the sender has been quiet for a while.
std::unique_ptr<Process> start_relay(uint16_t in, uint16_t out, const std::string &record,
                                     const std::vector<std::string> &impairment) {
    std::vector<std::string> argv = {
        IMPAIR_RELAY_PATH, "--in",     port_text(in), "--out",       "127.0.0.1:" + port_text(out),
        "--fec",           "--record", record,        "--idle-exit", "1000",
        "--max-seconds",   "30"};
    argv.insert(argv.end(), impairment.begin(), impairment.end());
    auto relay = std::make_unique<Process>(argv);
    if (!wait_until_bound(static_cast<uint16_t>(in + 4), 5s))
        ADD_FAILURE() << "the relay did not bind its ports";
    return relay;
}

// tsfeed handing the media and both FEC sockets to the simulated driver.
class BoardReceiver {
  public:
    BoardReceiver(const SimulatedBoard &board, uint16_t port, bool fec)
        : board_(board),
          tsfeed_(under_boardsim(
              board.dir(), {},
              fec ? std::vector<std::string>{TSFEED_PATH, "-h", "1", "-F", "2", "-r",
                                             port_text(port)}
                  : std::vector<std::string>{TSFEED_PATH, "-h", "1", "-r", port_text(port)})) {
        ready_ = board.wait_for_offload(5s);
    }
    bool ready() const { return ready_; }
    // Waits (bounded) until the capture has `bytes`, lets one statistics poll
    // see the end, and stops tsfeed.
    RunResult stop(size_t bytes) {
        board_.wait_for_capture(bytes, 6s);
        usleep(2100000); // the displays come every 2 s; a gap is given up within 1 s
        tsfeed_.signal(SIGINT);
        return tsfeed_.finish(10s);
    }
    std::string capture() const { return board_.capture(); }

  private:
    const SimulatedBoard &board_;
    Process tsfeed_;
    bool ready_ = false;
};

// A sender of the field, writing media to `port` and FEC to port + 2 and + 4.
struct ThirdPartySender {
    const char *name;
    const char *tool;
    int columns, rows; // 0: no FEC
};

// A 1-second MPEG-2 video test stream in a transport stream, paced in real
// time by the sender.
const char *const FFMPEG_SOURCE = "-f lavfi -i testsrc=size=640x480:rate=25 -t 1 -threads 1 "
                                  "-c:v mpeg2video -g 1 -q:v 2";

std::vector<std::string> sender_command(const ThirdPartySender &sender, uint16_t port,
                                        const TempDir &dir) {
    const std::string address = "127.0.0.1";
    if (std::string(sender.tool) == "ffmpeg") {
        std::string command = std::string("ffmpeg -hide_banner -nostdin -loglevel error -re ") +
                              FFMPEG_SOURCE + " -f rtp_mpegts";
        if (sender.columns > 0)
            command += " -fec prompeg=l=" + std::to_string(sender.columns) +
                       ":d=" + std::to_string(sender.rows);
        return words(command + " rtp://" + address + ":" + port_text(port));
    }
    // GStreamer paces a file by its clock references; ffmpeg makes the file.
    const std::string file = dir.file("source.ts");
    if (!file_exists(file)) {
        const RunResult made =
            run(words(std::string("ffmpeg -hide_banner -nostdin -loglevel error -y ") +
                      FFMPEG_SOURCE + " -f mpegts " + file),
                {}, 60s);
        EXPECT_EQ(made.exit_status, 0) << made.err;
    }
    // The FEC sinks must not wait to preroll: their pads appear only with
    // the first FEC packet. fec_0 carries the columns, fec_1 the rows.
    return words(
        "gst-launch-1.0 -q filesrc location=" + file +
        " ! tsparse set-timestamps=true ! rtpmp2tpay ssrc=0 ! rtpst2022-1-fecenc"
        " columns=" +
        std::to_string(sender.columns) + " rows=" + std::to_string(sender.rows) +
        " name=enc ! udpsink host=" + address + " port=" + port_text(port) +
        " enc.fec_0 ! udpsink async=false host=" + address + " port=" + port_text(port, 2) +
        " enc.fec_1 ! udpsink async=false host=" + address + " port=" + port_text(port, 4));
}

class ThirdPartySenderTest : public BoardTest,
                             public ::testing::WithParamInterface<ThirdPartySender> {};

// Every 37th media datagram is dropped on the way; the driver must rebuild
// each one, and the device must receive exactly what the sender sent.
TEST_P(ThirdPartySenderTest, DriverOffloadRepairsEveryDrop) {
    const ThirdPartySender sender = GetParam();
    REQUIRE_TOOLS(sender.tool, "ffmpeg");
    const uint16_t board_port = free_udp_port();
    BoardReceiver feed(board, board_port, true);
    ASSERT_TRUE(feed.ready());
    const uint16_t relay_port = free_udp_port();
    const std::vector<std::string> command = sender_command(sender, relay_port, state);
    auto relay = start_relay(relay_port, board_port, state.file("sent.ts"), {"--drop-every", "37"});

    const RunResult sent = run(command, {}, 30s);
    ASSERT_EQ(sent.exit_status, 0) << sent.err;
    const RunResult relayed = relay->finish(10s);
    ASSERT_EQ(relayed.exit_status, 0) << relayed.err;
    const std::string expected = read_file(state.file("sent.ts"));
    const size_t datagrams_hint = expected.size() / FRAME_PAYLOAD;
    ASSERT_GT(datagrams_hint, 37u * 5) << "too short a stream to drop from";

    const RunResult result = feed.stop(expected.size());
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const unsigned dropped = display_counter(result.out, "AV-Data Packets dropped");
    EXPECT_GE(dropped, 5u);
    EXPECT_EQ(display_counter(result.out, "AV-Data Packets recovered"), dropped);
    EXPECT_EQ(display_counter(result.out, "AV-Data Packets lost"), 0u);
    EXPECT_EQ(display_counter(result.out, "FEC column"), static_cast<unsigned>(sender.columns));
    EXPECT_EQ(display_counter(result.out, "FEC row"), static_cast<unsigned>(sender.rows));
    for (const char *bad : {"FEC1 Bad FEC header", "FEC2 Bad FEC header", "FEC1 Bad FEC Offset (L)",
                            "FEC2 Bad FEC Col (L)"})
        EXPECT_EQ(display_counter(result.out, bad), 0u) << bad;
    const std::string capture = feed.capture();
    EXPECT_EQ(capture.size(), expected.size());
    EXPECT_TRUE(capture == expected) << "the capture differs from what the sender sent";
}

std::string sender_name(const ::testing::TestParamInfo<ThirdPartySender> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ThirdPartySenderTest,
    ::testing::Values(ThirdPartySender{"ffmpeg_prompeg_5x5", "ffmpeg", 5, 5},
                      ThirdPartySender{"ffmpeg_prompeg_10x10", "ffmpeg", 10, 10},
                      ThirdPartySender{"gstreamer_fecenc_5x5", "gst-launch-1.0", 5, 5}),
    sender_name);

// Without FEC the same drops must show: the control that proves the test can
// fail.
class ThirdPartySenderControl : public BoardTest {};

TEST_F(ThirdPartySenderControl, WithoutFecTheDropsAreLost) {
    REQUIRE_TOOLS("ffmpeg");
    const uint16_t board_port = free_udp_port();
    BoardReceiver feed(board, board_port, false);
    ASSERT_TRUE(feed.ready());
    const uint16_t relay_port = free_udp_port();
    auto relay = start_relay(relay_port, board_port, state.file("sent.ts"), {"--drop-every", "37"});
    const RunResult sent =
        run(sender_command({"ffmpeg", "ffmpeg", 0, 0}, relay_port, state), {}, 30s);
    ASSERT_EQ(sent.exit_status, 0) << sent.err;
    ASSERT_EQ(relay->finish(10s).exit_status, 0);
    const std::string expected = read_file(state.file("sent.ts"));
    const size_t drops = expected.size() / FRAME_PAYLOAD / 37;

    const RunResult result = feed.stop(expected.size() - drops * FRAME_PAYLOAD);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_GE(display_counter(result.out, "AV-Data Packets lost"), 5u);
    EXPECT_EQ(display_counter(result.out, "AV-Data Packets recovered"), 0u);
    EXPECT_LT(feed.capture().size(), expected.size());
}

} // namespace
