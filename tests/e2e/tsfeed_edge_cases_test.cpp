// tsfeed on the simulated board at the edges of its command line: which mode
// wins, how ports wrap, an empty read size, and an interrupt while the
// offload waits between two displays.
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

class TsfeedEdgeTest : public ::testing::Test {
  protected:
    std::vector<std::string> tsfeed(const std::vector<std::string> &args) const {
        std::vector<std::string> argv = {TSFEED_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return under_boardsim(state.file("board"), {}, argv);
    }
    std::string board(const std::string &file) const { return state.file("board/" + file); }
    std::string capture() const {
        return file_exists(board("tsdma0.out")) ? read_file(board("tsdma0.out")) : "";
    }
    bool wait_for_capture(size_t size) const {
        for (int i = 0; i < 500; ++i) {
            if (capture().size() >= size)
                return true;
            usleep(10000);
        }
        return false;
    }
    TempDir state;
};

std::string pattern(size_t count, char first) {
    std::string text(count, '\0');
    for (size_t i = 0; i < count; ++i)
        text[i] = static_cast<char>(first + static_cast<char>(i));
    return text;
}

std::vector<uint8_t> bytes_of(const std::string &text) {
    return {text.begin(), text.end()};
}

// With -f the file feed runs whatever else selects a mode: no socket is
// made and no socket request reaches the driver.
TEST(TsfeedEdges, FileFeedWinsOverTheNetworkModes) {
    const uint16_t port = free_udp_port();
    ASSERT_NE(port, 0);
    const std::vector<std::vector<std::string>> others = {
        {"-h", "1"},
        {"-h", "1", "-F", "2", "-r", std::to_string(port)},
        {"-s", std::to_string(port)},
        {"-r", std::to_string(port)}};
    for (const auto &other : others) {
        TempDir dir;
        const std::string source = dir.file("source.bin");
        write_file(source, pattern(5000, 'a'));
        std::vector<std::string> argv = {TSFEED_PATH, "-f", source};
        argv.insert(argv.end(), other.begin(), other.end());
        const RunResult result = run(under_boardsim(dir.file("board"), {}, argv), {}, 20s);
        SCOPED_TRACE(other[0] + " " + other[1]);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(dir.file("board/tsdma0.out")), read_file(source));
        const std::string events = read_file(dir.file("board/events.log"));
        EXPECT_NE(events.find("tsdma0 SET_CRCMODE mode=1\n"), std::string::npos) << events;
        EXPECT_EQ(events.find("SET_SOCKET"), std::string::npos) << events;
        EXPECT_EQ(events.find("STATS"), std::string::npos) << events;
    }
}

TEST_F(TsfeedEdgeTest, ReadSizeZeroWritesNothingAndSucceeds) {
    const std::string source = state.file("source.bin");
    write_file(source, pattern(1000, 'a'));
    const RunResult result = run(tsfeed({"-f", source, "-M", "0"}), {}, 20s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(capture(), "");
    // The device was opened, after a read-write start of FPGA access.
    const std::string events = read_file(board("events.log"));
    EXPECT_EQ(events.rfind("spi OPEN access=rw\n", 0), 0u) << events;
    EXPECT_NE(events.find("tsdma0 SET_CRCMODE mode=1\n"), std::string::npos) << events;
}

// The port travels as 16 bits: 65536 above a port names the same port.
TEST_F(TsfeedEdgeTest, PortAbove65535ReceivesOnItsLow16Bits) {
    const uint16_t port = free_udp_port();
    ASSERT_NE(port, 0);
    Process receiver(tsfeed({"-s", std::to_string(port + 65536)}));
    ASSERT_TRUE(wait_until_bound(port, 5s)) << receiver.finish(1s).err;
    const auto datagram = ts_packets(bytes_of(pattern(1316, 'A')));
    UdpSender sender;
    sender.send(port, datagram);
    ASSERT_TRUE(wait_for_capture(datagram.size()));
    receiver.signal(SIGINT);
    const auto last = ts_packets(bytes_of(pattern(188, 'x')));
    sender.send(port, last); // the interrupt is seen after this one
    const RunResult result = receiver.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(capture(), std::string(datagram.begin(), datagram.end()) +
                             std::string(last.begin(), last.end()));
}

// -s after -r takes the port but keeps RTP: only the payload goes in.
TEST_F(TsfeedEdgeTest, LaterRawPortKeepsTheRtpFlag) {
    const uint16_t port = free_udp_port();
    ASSERT_NE(port, 0);
    const auto other = static_cast<uint16_t>(port + 2);
    Process receiver(tsfeed({"-r", std::to_string(other), "-s", std::to_string(port)}));
    ASSERT_TRUE(wait_until_bound(port, 5s)) << receiver.finish(1s).err;
    const std::string payload = pattern(1316, 'a');
    UdpSender sender;
    sender.send(port, rtp_packet(7, bytes_of(payload)));
    ASSERT_TRUE(wait_for_capture(payload.size()));
    receiver.signal(SIGINT);
    sender.send(port, rtp_packet(8, bytes_of("y")));
    const RunResult result = receiver.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "New ssrc = 0x44332211 - LOCKED\n");
    EXPECT_EQ(capture(), payload + "y");
}

// The interrupt cuts the 2-second pause short: the mode takes the sockets
// back and ends well before the pause would have.
TEST_F(TsfeedEdgeTest, InterruptDuringTheOffloadPauseEndsPromptly) {
    const uint16_t port = free_udp_port();
    ASSERT_NE(port, 0);
    Process offload(tsfeed({"-h", "1", "-s", std::to_string(port)}));
    const std::string display = "0.00   0.00   0.00   " + std::string(21, '\b');
    ASSERT_TRUE(offload.wait_for_output(display, 10s));
    // The first display is followed at once by the loop's own and the pause.
    std::this_thread::sleep_for(300ms);
    offload.signal(SIGINT);
    const RunResult result = offload.finish(1s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const std::string events = read_file(board("events.log"));
    EXPECT_NE(events.find("tsdma0 SET_SOCKET enable=0"), std::string::npos) << events;
}

} // namespace
