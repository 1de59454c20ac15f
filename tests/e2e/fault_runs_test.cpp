// Device and socket failures in the middle of a run: the message and status
// are right, and the device holds exactly what came before the failure,
// nothing lost before it and nothing written twice.
#include "board.h"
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

std::vector<uint8_t> bytes_of(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

class FaultRuns : public BoardTest {};

TEST_F(FaultRuns, FileFeedStopsAtTheFailingWrite) {
    const std::string source = state.file("source.bin");
    write_file(source, chunk(1000, 'a') + chunk(1000, 'b') + chunk(1000, 'c') + chunk(1000, 'd'));
    const RunResult result = run(under_boardsim(board.dir(), {"--faults", "tsdma0.write=EIO@3"},
                                                {TSFEED_PATH, "-f", source, "-M", "1000"}));
    EXPECT_EQ(result.exit_status, EIO);
    EXPECT_EQ(result.err, "Cannot write 1000 bytes to tsdam: Input/output error\n");
    EXPECT_EQ(board.capture(), chunk(1000, 'a') + chunk(1000, 'b'));
}

TEST_F(FaultRuns, UptimeFailingForOneWriteLeavesOnlyThatWriteUncounted) {
    // Uptime advances a second per query; the third query (the second write)
    // fails, so the first printout comes one write later and counts 3000 bytes
    // over the 3 seconds from its start.
    const std::string source = state.file("source.bin");
    write_file(source, chunk(5000, 'a'));
    const RunResult result =
        run(under_boardsim(board.dir(), {"--uptime-step", "1", "--faults", "sysinfo=EFAULT@3"},
                           {TSFEED_PATH, "-f", source, "-M", "1000"}));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "sysinfo failed: Bad address\n");
    EXPECT_EQ(result.out, "     8.0" + std::string(8, '\b'));
    EXPECT_EQ(board.capture(), chunk(5000, 'a'));
}

TEST_F(FaultRuns, ReceiveModeFailuresWhileRunning) {
    struct Case {
        std::string mode;
        std::string faults;
        int status;
        std::string err;
    };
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
        TempDir dir;
        const SimulatedBoard fresh(dir.file("board"));
        const uint16_t port = free_udp_port();
        Process tsfeed(under_boardsim(fresh.dir(), {"--faults", c.faults},
                                      {TSFEED_PATH, c.mode, std::to_string(port)}));
        ASSERT_TRUE(wait_until_bound(port, 5s));
        UdpSender sender;
        std::string sent;
        for (char fill = 'a'; fill < 'e'; ++fill) {
            const std::string payload = chunk(1316, fill);
            sender.send(port, c.mode == "-s"
                                  ? bytes_of(payload)
                                  : rtp_packet(static_cast<uint16_t>(fill), bytes_of(payload)));
            sent += payload;
        }
        const RunResult result = tsfeed.finish(10s);
        EXPECT_EQ(result.exit_status, c.status) << c.faults;
        EXPECT_EQ(result.err, c.err) << c.faults;
        // The two datagrams before the failure, each once.
        EXPECT_EQ(fresh.capture(), sent.substr(0, 2 * 1316)) << c.faults;
    }
}

TEST_F(FaultRuns, MonitorRequestsFailingWhileRunningAndAtStop) {
    struct Case {
        std::string faults;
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
        TempDir dir;
        const uint16_t port = free_udp_port();
        Process tsmonitor(
            under_boardsim(dir.file("board"), {"--faults", c.faults},
                           {TSMONITOR_PATH, "-m", "127.0.0.1", "-r", std::to_string(port)}));
        if (c.interrupt) {
            ASSERT_TRUE(tsmonitor.wait_for_output(std::string(7, '\b'), 5s));
            tsmonitor.signal(SIGINT);
        }
        const RunResult result = tsmonitor.finish(10s);
        EXPECT_EQ(result.exit_status, 1) << c.faults;
        EXPECT_EQ(result.err, c.err) << c.faults;
        EXPECT_EQ(result.out.find("\nState = "), std::string::npos) << c.faults;
    }
}

} // namespace
