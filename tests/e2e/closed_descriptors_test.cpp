// Programs started with standard input, output or error closed: each one fills
// the gap before it opens anything, so that no console text reaches a device,
// a socket or a state file. Every run must leave exactly what the same run
// with all three open leaves.
#include "process.h"
#include "temp_dir.h"
#include "ts_generator.h"
#include "udp.h"

#include <functional>
#include <gtest/gtest.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const char *const STATE_FILES[] = {"fpga_regs.bin", "mem_window.bin", "tsdma0.out", "events.log"};

// The shell closes the descriptor and replaces itself with the program.
std::vector<std::string> with_closed(const std::string &redirection,
                                     const std::vector<std::string> &argv) {
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirection};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return shell;
}

// What a run leaves behind: its status and every state file of the board,
// each as its size, a hash of all of it and its first bytes (where console
// text lands when a device has taken a standard descriptor's number).
std::vector<std::string> outcome(const TempDir &state, const RunResult &result) {
    std::vector<std::string> left = {"status " + std::to_string(result.exit_status)};
    for (const char *name : STATE_FILES) {
        const std::string content = read_file(state.file("board/") + name);
        left.push_back(name + std::string(": ") + std::to_string(content.size()) + " bytes, hash " +
                       std::to_string(std::hash<std::string>{}(content)) + ", starting " +
                       testing::PrintToString(content.substr(0, 24)));
    }
    return left;
}

struct BoardRun {
    std::string program;
    std::vector<std::string> launcher_options;
    std::vector<std::string> argv;
};

} // namespace

TEST(ClosedDescriptors, ProgramsOnTheBoardLeaveWhatAnOpenRunLeaves) {
    if (runs_emulated())
        GTEST_SKIP() << "the shell that closes the descriptors starts no emulated program";
    TempDir files;
    const std::string source = files.file("source.bin");
    write_file(source, std::string(5000, 'a'));
    const std::string port = std::to_string(free_udp_port());
    // Each run writes to standard output and to standard error after it has
    // opened the board's devices.
    const BoardRun runs[] = {
        {"tsfeed",
         {"--uptime-step", "1", "--faults", "tsdma0.write=EIO@5"},
         {TSFEED_PATH, "-f", source, "-M", "1000"}},
        {"tsmonitor",
         {"--faults", "tsdma2.get_channel_stats=EIO@2"},
         {TSMONITOR_PATH, "-m", "127.0.0.1", "-s", port, "-h", "3"}},
        {"fpgactl", {}, {FPGACTL_PATH, "get", "FPGA_VERSION"}},
        {"fpgactl", {}, {FPGACTL_PATH, "get", "NO_SUCH_REGISTER"}},
    };
    for (const BoardRun &run_case : runs) {
        TempDir open_state;
        const RunResult open_run =
            run(under_boardsim(open_state.file("board"), run_case.launcher_options, run_case.argv));
        ASSERT_FALSE(open_run.out.empty() && open_run.err.empty()) << run_case.program;
        const std::vector<std::string> expected = outcome(open_state, open_run);
        for (const std::string closed : {"<&-", ">&-", "2>&-"}) {
            SCOPED_TRACE(run_case.program + " " + closed);
            // The program closed...
            TempDir state;
            EXPECT_EQ(
                outcome(state, run(under_boardsim(state.file("board"), run_case.launcher_options,
                                                  with_closed(closed, run_case.argv)))),
                expected);
            // ...and the launcher closed, which hands on what it has.
            TempDir launcher_state;
            std::vector<std::string> launcher = under_boardsim(
                launcher_state.file("board"), run_case.launcher_options, run_case.argv);
            EXPECT_EQ(outcome(launcher_state, run(with_closed(closed, launcher))), expected);
        }
    }
}

TEST(ClosedDescriptors, StreamerSendsOnlyTheStream) {
    TsGeneratorConfig config;
    config.packet_count = 70;
    const std::vector<uint8_t> stream = generate_ts(config);
    TempDir files;
    const std::string path = files.file("stream.ts");
    write_file(path, std::string(stream.begin(), stream.end()));
    const auto send = [&](const std::string &redirection) {
        UdpReceiver receiver;
        // -v -v: the streamer talks on standard output while it sends.
        const std::vector<std::string> argv = {
            TSSTREAMER_PATH, "-v", "-v", "-u", "-f", path, "-p", std::to_string(receiver.port())};
        Process sender(redirection.empty() ? argv : with_closed(redirection, argv));
        const auto datagrams = receiver.receive(500ms, 10s);
        EXPECT_EQ(sender.finish(10s).exit_status, 0) << redirection;
        return datagrams;
    };
    const auto expected = send("");
    // 70 packets and the marking make ten whole frames and a shorter last one.
    ASSERT_EQ(expected.size(), 11u);
    for (const std::string closed : {"<&-", ">&-", "2>&-"})
        EXPECT_EQ(send(closed), expected) << closed;
}

TEST(ClosedDescriptors, GeneratorWritesOnlyItsFile) {
    TempDir files;
    const auto generate = [&](const std::string &redirection, const std::string &name) {
        const std::vector<std::string> argv = {TSGEN_PATH, "-n", "20", "-o", files.file(name)};
        EXPECT_EQ(run(redirection.empty() ? argv : with_closed(redirection, argv)).exit_status, 0);
        return read_file(files.file(name));
    };
    const std::string expected = generate("", "open.ts");
    ASSERT_EQ(expected.size(), 20u * 188);
    for (const std::string closed : {"<&-", ">&-", "2>&-"})
        EXPECT_EQ(generate(closed, "closed.ts"), expected) << closed;
}
