// A flood of junk beside a good stream into tsfeed -r, on one path and on
// two: every good datagram reaches the device, and standard error says the
// first lines of the flood, then one count a second, never a line per
// datagram.
#include "board.h"
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

constexpr char JUNK_LINE[] = "RTP version 0 is not 2";

// The junk datagrams that `err` accounts for: each line said whole, and each
// count of more like it.
unsigned long junk_told(const std::string &err) {
    unsigned long told = 0;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line == JUNK_LINE) {
            ++told;
        } else if (line.rfind(std::string(JUNK_LINE) + ": ", 0) == 0) {
            const size_t count_at = sizeof JUNK_LINE + 1;
            EXPECT_NE(line.find(" more like it in the last ", count_at), std::string::npos) << line;
            told += std::stoul(line.substr(count_at));
        }
    }
    return told;
}

size_t lines_of(const std::string &text) {
    size_t lines = 0;
    for (const char c : text)
        lines += c == '\n';
    return lines;
}

} // namespace

TEST(MessageFlood, JunkIsCountedNotSaidAndTheStreamStaysWhole) {
    for (const bool two_paths : {false, true}) {
        SCOPED_TRACE(two_paths ? "two paths" : "one path");
        TempDir state;
        SimulatedBoard board(state.file("board"));
        const uint16_t port = free_udp_port();
        uint16_t second_port = free_udp_port();
        while (second_port == port)
            second_port = free_udp_port();
        // A receive buffer that holds seconds of the flood: a loaded test
        // machine must not drop good datagrams in the kernel.
        std::vector<std::string> args = {"-r", std::to_string(port), "--rcvbuf=4194304"};
        if (two_paths)
            args.push_back("--second-port=" + std::to_string(second_port));
        Process tsfeed(board.argv(TSFEED_PATH, args));
        ASSERT_TRUE(wait_until_bound(port, 5s));
        ASSERT_TRUE(!two_paths || wait_until_bound(second_port, 5s));

        // 5 s: a good datagram every 5 ms (to both paths with two), and 20
        // junk ones, RTP version 0, between each two.
        UdpSender sender;
        const std::vector<uint8_t> junk(200, 0x00);
        std::string expected;
        unsigned long junk_sent = 0;
        const auto start = std::chrono::steady_clock::now();
        for (uint16_t sequence = 0; sequence < 1000; ++sequence) {
            std::this_thread::sleep_until(start + sequence * 5ms);
            std::vector<uint8_t> payload = ts_packets(std::vector<uint8_t>(7 * 188, 0x33));
            payload[1] = static_cast<uint8_t>(sequence >> 8);
            payload[2] = static_cast<uint8_t>(sequence);
            const std::vector<uint8_t> datagram = rtp_packet(sequence, payload);
            sender.send(port, datagram);
            if (two_paths)
                sender.send(second_port, datagram);
            expected.append(payload.begin(), payload.end());
            for (int i = 0; i < 20; ++i, ++junk_sent)
                sender.send(port, junk);
        }
        ASSERT_TRUE(board.wait_for_capture(expected.size()));
        tsfeed.signal(SIGINT);
        const RunResult result = tsfeed.finish(10s);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(board.capture() == expected) << "good datagrams lost or changed";
        // The first five, about one count a second, the lock and the report
        // of two paths: a few tens of lines for 20,000 junk datagrams.
        EXPECT_LE(lines_of(result.err), 20u) << result.err;
        EXPECT_EQ(
            result.err.rfind("New ssrc = 0x44332211 - LOCKED\n" + std::string(JUNK_LINE) + "\n", 0),
            0u)
            << result.err;
        EXPECT_EQ(junk_told(result.err), junk_sent) << result.err;
    }
}
