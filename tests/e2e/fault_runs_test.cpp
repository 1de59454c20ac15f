// Device and socket failures in the middle of a run: the message and status
// are right, and the device holds exactly what came before the failure,
// nothing lost before it and nothing written twice.
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

std::string chunk(size_t size, char fill) {
    return std::string(size, fill);
}

// Datagrams are sent as byte vectors, while captures are compared as strings.
std::vector<uint8_t> bytes_of(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(FaultRuns, FileFeedStopsAtTheFailingWrite) {
    TempDir state;
    const std::string source = state.file("source.bin");
    // Each write gets a letter of its own, so a lost, repeated or reordered write shows in the
    // capture. With -M 1000 the third write is the block of 'c'.
    write_file(source, chunk(1000, 'a') + chunk(1000, 'b') + chunk(1000, 'c') + chunk(1000, 'd'));
    const RunResult result =
        run(under_boardsim(state.file("board"), {"--faults", "tsdma0.write=EIO@3"},
                           {TSFEED_PATH, "-f", source, "-M", "1000"}));
    // tsfeed exits with the error number itself, where tsmonitor below exits with 1.
    EXPECT_EQ(result.exit_status, EIO);
    EXPECT_EQ(result.err, "Cannot write 1000 bytes to tsdam: Input/output error\n");
    EXPECT_EQ(read_file(state.file("board/tsdma0.out")), chunk(1000, 'a') + chunk(1000, 'b'));
}

TEST(FaultRuns, UptimeFailingForOneWriteLeavesOnlyThatWriteUncounted) {
    // Uptime advances a second per query; the third query (the second write)
    // fails, so the first printout comes one write later and counts 3000 bytes
    // over the 3 seconds from its start.
    TempDir state;
    const std::string source = state.file("source.bin");
    write_file(source, chunk(5000, 'a'));
    const RunResult result = run(
        under_boardsim(state.file("board"), {"--uptime-step", "1", "--faults", "sysinfo=EFAULT@3"},
                       {TSFEED_PATH, "-f", source, "-M", "1000"}));
    // A failed uptime query is reported but does not end the feed: the status is 0 and all 5000
    // bytes reach the device.
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "sysinfo failed: Bad address\n");
    // 3000 bytes over 3 seconds are 8000 bits a second, printed as 8.0 in a field of eight
    // characters. The eight backspaces take the cursor back over it.
    EXPECT_EQ(result.out, "     8.0" + std::string(8, '\b'));
    EXPECT_EQ(read_file(state.file("board/tsdma0.out")), chunk(5000, 'a'));
}

TEST(FaultRuns, ReceiveModeFailuresWhileRunning) {
    struct Case {
        std::string mode;
        std::string faults;
        int status;
        std::string err;
    };
    // The faults count calls, so in each case two datagrams pass and the third write or receive
    // fails. The raw mode case also expects the LOCKED line, since packets were accepted before
    // the failure.
    const Case cases[] = {
        {"-s", "tsdma0.write=ENOSPC@3", ENOSPC,
         "Cannot write 1316 bytes to tsdam: No space left on device\n"},
        {"-s", "socket.recv=EIO@3", EIO,
         "Cannot recv 2048 bytes from UDP socket: Input/output error\n"},
        {"-r", "socket.recv=EIO@3", EIO,
         "New ssrc = 0x44332211 - LOCKED\nCannot recv 1392 bytes from UDP socket: Input/output "
         "error\n"},
    };
    for (const Case &c : cases) {
        // A fresh board directory for each case, so the capture read at the end belongs to this
        // run alone.
        TempDir state;
        const uint16_t port = free_udp_port();
        Process tsfeed(under_boardsim(state.file("board"), {"--faults", c.faults},
                                      {TSFEED_PATH, c.mode, std::to_string(port)}));
        // A datagram sent before the port is bound would be lost, and the third call would no
        // longer match the third datagram.
        ASSERT_TRUE(wait_until_bound(port, 5s));
        UdpSender sender;
        std::string sent;
        // Four datagrams, 'a' to 'd', are one more than the failure needs: a feed that carried on
        // would leave more than two in the capture.
        for (char fill = 'a'; fill < 'e'; ++fill) {
            std::string payload = chunk(1316, fill);
            // 1316 bytes are seven packets of 188, so seven sync bytes are set.
            for (size_t at = 0; at < payload.size(); at += 188)
                payload[at] = 0x47; // whole TS packets, which raw mode requires
            // In RTP mode the letter's code doubles as the sequence number, 97 to 100, which keeps
            // the sequence free of gaps.
            sender.send(port, c.mode == "-s"
                                  ? bytes_of(payload)
                                  : rtp_packet(static_cast<uint16_t>(fill), bytes_of(payload)));
            // Only the payload is added, because the device must receive it without the RTP
            // header.
            sent += payload;
        }
        const RunResult result = tsfeed.finish(10s);
        EXPECT_EQ(result.exit_status, c.status) << c.faults;
        EXPECT_EQ(result.err, c.err) << c.faults;
        // The two datagrams before the failure, each once.
        EXPECT_EQ(read_file(state.file("board/tsdma0.out")), sent.substr(0, 2 * 1316)) << c.faults;
    }
}

TEST(FaultRuns, MonitorRequestsFailingWhileRunningAndAtStop) {
    struct Case {
        std::string faults;
        // Set where the failing request comes at the stop, so the test has to interrupt the
        // monitor; in the other cases the failure ends the run by itself.
        bool interrupt;
        std::string err;
    };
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
        TempDir state;
        const uint16_t port = free_udp_port();
        Process tsmonitor(
            under_boardsim(state.file("board"), {"--faults", c.faults},
                           {TSMONITOR_PATH, "-m", "127.0.0.1", "-r", std::to_string(port)}));
        if (c.interrupt) {
            // Seven backspaces in the output show that the monitor is already printing, so the
            // signal reaches it while it runs and not during startup.
            ASSERT_TRUE(tsmonitor.wait_for_output(std::string(7, '\b'), 5s));
            tsmonitor.signal(SIGINT);
        }
        const RunResult result = tsmonitor.finish(10s);
        EXPECT_EQ(result.exit_status, 1) << c.faults;
        EXPECT_EQ(result.err, c.err) << c.faults;
        // A run that ends in a failed request must not print the State line, even when it was
        // interrupted.
        EXPECT_EQ(result.out.find("\nState = "), std::string::npos) << c.faults;
    }
}

} // namespace
