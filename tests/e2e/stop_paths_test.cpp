// Every way an offload run ends once the driver holds its sockets: the stop
// signals, a reader of the statistics that went away, a failed request while
// polling. Each one hands the sockets back, and the exit status says which.
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sstream>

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
