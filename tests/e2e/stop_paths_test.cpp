// Every way an offload run ends once the driver holds its sockets: the stop
// signals, a reader of the statistics that went away, a failed request while
// polling. Each one hands the sockets back, and the exit status says which.
#include "board.h"
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The SET_SOCKET lines of the events log, the enable field of each in order.
std::string hand_overs(const std::string &events) {
    std::istringstream lines(events);
    std::string enables;
    for (std::string line; std::getline(lines, line);)
        if (const size_t at = line.find("SET_SOCKET enable="); at != std::string::npos)
            enables += line.substr(at + 18, 1);
    return enables;
}

struct Program {
    const char *name;
    const char *device;
    std::vector<std::string> options;
};

enum class Stop { signal, closed_pipe, failed_poll };

struct Case {
    Stop stop;
    int signal;
    int status;
    std::string err;
};

// Runs `argv` with its standard output into a reader that has already gone;
// the shell reports the program's status.
std::vector<std::string> into_gone_reader(const std::vector<std::string> &argv) {
    std::vector<std::string> shell = {"/bin/bash", "-c", "\"$@\" | true; exit ${PIPESTATUS[0]}",
                                      "pipeline"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return shell;
}

std::vector<std::string> program_argv(const Program &program, uint16_t port) {
    std::vector<std::string> argv = {program.name, "--stats=json"};
    argv.insert(argv.end(), program.options.begin(), program.options.end());
    argv.push_back(std::to_string(port));
    return argv;
}

} // namespace

TEST(StopPaths, EveryEndOfAnOffloadHandsTheSocketsBack) {
    const Program programs[] = {
        {TSFEED_PATH, "tsdma0", {"-h", "1", "-F", "2", "-r"}},
        {TSMONITOR_PATH, "tsdma2", {"-m", "127.0.0.1", "-h", "3", "-s"}},
    };
    const Case cases[] = {
        {Stop::signal, SIGINT, 0, ""},
        {Stop::signal, SIGTERM, 0, ""},
        {Stop::signal, SIGHUP, 0, ""},
        // The first object is longer than 60 bytes: the next poll meets a closed pipe.
        {Stop::closed_pipe, 0, 1, "Statistics output closed: stopping\n"},
        {Stop::failed_poll, 0, 1, "ioctl(TSDMA_GET_CHANNEL_STATS) failed: Input/output error"},
    };
    for (const Program &program : programs) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(program.name) + " " + std::to_string(int(c.stop)) + " " +
                         std::to_string(c.signal));
            TempDir state;
            const uint16_t port = free_udp_port();
            const std::vector<std::string> argv = program_argv(program, port);
            RunResult result;
            if (c.stop == Stop::signal) {
                Process running(under_boardsim(state.file("board"), {}, argv));
                ASSERT_TRUE(running.wait_for_output("\"final\":false", 5s));
                running.signal(c.signal);
                result = running.finish(10s);
            } else if (c.stop == Stop::closed_pipe) {
                // The shell reports the program's status, not head's.
                std::vector<std::string> shell = {
                    "/bin/bash", "-c", "\"$@\" | head -c 60 >/dev/null; exit ${PIPESTATUS[0]}",
                    "pipeline"};
                const std::vector<std::string> board =
                    under_boardsim(state.file("board"), {}, argv);
                shell.insert(shell.end(), board.begin(), board.end());
                result = run(shell, {}, 15s);
            } else {
                // The first read, a poll, then the poll 2 seconds later fails.
                const std::string fault = std::string(program.device) + ".get_channel_stats=EIO@3";
                result =
                    run(under_boardsim(state.file("board"), {"--faults", fault}, argv), {}, 15s);
            }
            EXPECT_FALSE(result.timed_out);
            EXPECT_EQ(result.exit_status, c.status);
            EXPECT_EQ(result.err, c.err);
            EXPECT_EQ(hand_overs(read_file(state.file("board/events.log"))), "10");
        }
    }
}

// The bitrate meter of the feeding modes meets a reader that has gone at its
// first printout (about 3 s in): the feed stops there, in order, with EPIPE.
TEST(StopPaths, TheMeterMeetingAClosedPipeEndsTheFileFeed) {
    TempDir state;
    SimulatedBoard board(state.file("board"));
    // 10 s of stream at the simulated device's rate.
    std::vector<uint8_t> stream(188 * 5000);
    for (size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<uint8_t>(i * 7);
    stream = ts_packets(stream);
    const std::string file = state.file("in.ts");
    write_file(file, std::string(stream.begin(), stream.end()));
    const RunResult result =
        run(into_gone_reader(board.argv(TSFEED_PATH, {"-f", file}, {"--tsdma-rate", "752000"})), {},
            20s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, EPIPE);
    EXPECT_EQ(result.err, "Statistics output closed: stopping\n");
    const std::string capture = board.capture();
    EXPECT_LT(capture.size(), stream.size());
    EXPECT_EQ(capture, read_file(file).substr(0, capture.size()));
}

TEST(StopPaths, TheMeterMeetingAClosedPipeEndsTheReceive) {
    for (const bool rtp : {false, true}) {
        SCOPED_TRACE(rtp ? "-r" : "-s");
        TempDir state;
        SimulatedBoard board(state.file("board"));
        const uint16_t port = free_udp_port();
        Process tsfeed(
            into_gone_reader(board.argv(TSFEED_PATH, {rtp ? "-r" : "-s", std::to_string(port)})));
        ASSERT_TRUE(wait_until_bound(port, 5s));
        // A datagram every 10 ms until the run ends (the meter speaks only
        // after a write), for at most 15 s.
        std::atomic<bool> done{false};
        std::thread sending([&] {
            UdpSender sender;
            const std::vector<uint8_t> packets = ts_packets(std::vector<uint8_t>(7 * 188, 0x11));
            for (uint16_t sequence = 0; sequence < 1500 && !done; ++sequence) {
                sender.send(port, rtp ? rtp_packet(sequence, packets) : packets);
                std::this_thread::sleep_for(10ms);
            }
        });
        const RunResult result = tsfeed.finish(15s);
        done = true;
        sending.join();
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_status, EPIPE);
        EXPECT_EQ(result.err, std::string(rtp ? "New ssrc = 0x44332211 - LOCKED\n" : "") +
                                  "Statistics output closed: stopping\n");
    }
}
