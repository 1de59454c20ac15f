// Every way an offload run ends once the driver holds its sockets: the stop
// signals, a reader of the statistics that went away, a failed request while
// polling. Each one hands the sockets back, and the exit status says which.
#include "board.h"
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <atomic>
#include <cerrno>
#include <chrono>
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

namespace {

struct SilentStop {
    const char *name;
    std::vector<std::string> mode; // the ports follow
    bool two_paths;
    int first;
    int second; // 0: none
};

// A few junk datagrams, counted and rate-limited, then one good one: once it
// is in the capture, everything before it has been handled.
void feed_then_fall_silent(const SilentStop &c, uint16_t port, const SimulatedBoard &board) {
    UdpSender sender;
    const std::vector<uint8_t> payload = ts_packets(std::vector<uint8_t>(7 * 188, 0x21));
    const bool rtp = c.mode[0] == "-r";
    for (int i = 0; i < 20; ++i)
        sender.send(port, std::vector<uint8_t>(3000, 0x80)); // longer than any receive
    sender.send(port, rtp ? rtp_packet(1, payload) : payload);
    ASSERT_TRUE(board.wait_for_capture(payload.size()));
}

} // namespace

// A receive mode on an input that has gone silent: the stop signal ends it
// within a second, with status 0, and a second signal ends it at once, by
// that signal; either way the summaries come out: the held count of the
// rate-limited messages, the dropped datagrams and, for two paths, the
// report of each path and of the merge.
TEST(StopPaths, ASilentReceiveEndsWithinASecondWithItsSummaries) {
    const SilentStop cases[] = {
        {"raw, SIGTERM", {"-s"}, false, SIGTERM, 0},
        {"RTP, SIGTERM", {"-r"}, false, SIGTERM, 0},
        {"two paths, SIGTERM", {"-r"}, true, SIGTERM, 0},
        {"two paths, SIGHUP", {"-r"}, true, SIGHUP, 0},
        {"RTP, Ctrl-C twice", {"-r"}, false, SIGINT, SIGINT},
        {"two paths, SIGTERM twice", {"-r"}, true, SIGTERM, SIGTERM},
        {"raw, SIGINT then SIGTERM", {"-s"}, false, SIGINT, SIGTERM},
    };
    for (const SilentStop &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir state;
        SimulatedBoard board(state.file("board"));
        const uint16_t port = free_udp_port();
        uint16_t second_port = free_udp_port();
        while (second_port == port)
            second_port = free_udp_port();
        std::vector<std::string> args = c.mode;
        args.push_back(std::to_string(port));
        if (c.two_paths)
            args.push_back("--second-port=" + std::to_string(second_port));
        Process tsfeed(board.argv(TSFEED_PATH, args));
        ASSERT_TRUE(wait_until_bound(port, 5s));
        feed_then_fall_silent(c, port, board);
        const auto stopped = std::chrono::steady_clock::now();
        tsfeed.signal(c.first);
        if (c.second != 0) {
            std::this_thread::sleep_for(200ms); // well within the second it waits
            tsfeed.signal(c.second);
        }
        const RunResult result = tsfeed.finish(10s);
        const auto took = std::chrono::steady_clock::now() - stopped;
        EXPECT_FALSE(result.timed_out);
        if (c.second == 0) {
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(result.signal, 0);
            // The bound is a second; the rest is room for a loaded machine.
            EXPECT_LT(took, 3s);
        } else {
            EXPECT_EQ(result.signal, c.second) << "the shell reports 128 + the signal";
            EXPECT_LT(took, 900ms) << "the second signal waits for nothing";
        }
        const std::string capacity = c.mode[0] == "-r" ? "1392" : "2048";
        const std::string dropped = "Datagram longer than " + capacity + " bytes dropped\n";
        std::string first_five;
        for (int i = 0; i < 5; ++i)
            first_five += dropped;
        EXPECT_EQ(result.err.find(first_five), 0u) << result.err;
        EXPECT_NE(result.err.find("Datagram longer than " + capacity +
                                  " bytes dropped: 15 more like it in the last "),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("Datagrams dropped: 20 (0 not whole TS packets, 20 longer than " +
                                  capacity + " bytes)\n"),
                  std::string::npos)
            << result.err;
        if (c.two_paths) {
            EXPECT_NE(result.err.find("Path 1 (port " + std::to_string(port) + "): "),
                      std::string::npos)
                << result.err;
            EXPECT_NE(result.err.find("Path 2 (port " + std::to_string(second_port) + "): "),
                      std::string::npos);
            EXPECT_NE(result.err.find("Merged: delivered 1,"), std::string::npos) << result.err;
        }
    }
}
