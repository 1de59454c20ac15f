// The launcher runs the real programs with the simulator loaded, natively or
// (cross-built) through the emulator: these runs hold on both.
#include "process.h"
#include "temp_dir.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

std::string directory_of(const std::string &path) {
    return path.substr(0, path.rfind('/'));
}

// Bytes that no two offsets of a short file share in a row.
std::string sample_bytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

struct ProgramName {
    const char *label;
    bool by_path_search;
};

void PrintTo(const ProgramName &name, std::ostream *out) {
    *out << name.label;
}

class LauncherRunsProgram : public testing::TestWithParam<ProgramName> {};

TEST_P(LauncherRunsProgram, DeviceWritesReachTheCapture) {
    TempDir dir;
    const std::string input = dir.file("input.bin");
    const std::string content = sample_bytes(3 * 8192 + 100);
    write_file(input, content);
    const std::string state = dir.file("state");

    Environment environment;
    std::string program = TSFEED_PATH;
    if (GetParam().by_path_search) {
        environment.emplace_back("PATH", directory_of(TSFEED_PATH) + ":/usr/bin:/bin");
        program = "tsfeed";
    }
    const RunResult result = run(under_boardsim(state, {}, {program, "-f", input}), environment);

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(state + "/tsdma0.out"), content);
    EXPECT_NE(read_file(state + "/events.log").find("tsdma0 SET_CRCMODE mode=1\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherRunsProgram,
                         testing::Values(ProgramName{"FullPath", false},
                                         ProgramName{"FoundAlongPath", true}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(Launcher, FaultsAndExitStatusPassThrough) {
    TempDir dir;
    const std::string input = dir.file("input.bin");
    write_file(input, sample_bytes(100));

    const RunResult result = run(under_boardsim(dir.file("state"), {"--faults", "tsdma0.write=EIO"},
                                                {TSFEED_PATH, "-f", input}));

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, EIO);
    EXPECT_EQ(result.err, "Cannot write 100 bytes to tsdam: Input/output error\n");
}

struct LauncherFailure {
    const char *label;
    std::vector<std::string> arguments;
    int exit_status;
    const char *message;
};

void PrintTo(const LauncherFailure &failure, std::ostream *out) {
    *out << failure.label;
}

class LauncherRefuses : public testing::TestWithParam<LauncherFailure> {};

TEST_P(LauncherRefuses, WithStatusAndReason) {
    TempDir dir;
    std::vector<std::string> argv = {BOARDSIM_PATH, "--dir", dir.file("state")};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());

    const RunResult result = run(argv);

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, GetParam().exit_status);
    EXPECT_EQ(result.err.rfind(GetParam().message, 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, LauncherRefuses,
    testing::Values(
        LauncherFailure{"NoProgram", {"--"}, 125, "boardsim: no program given\n"},
        LauncherFailure{"UnknownOption",
                        {"--bogus", "1", "--", "tsfeed"},
                        125,
                        "boardsim: unknown option --bogus\n"},
        LauncherFailure{"MissingProgram",
                        {"--", "/nonexistent/tsfeed"},
                        127,
                        "boardsim: cannot run /nonexistent/tsfeed: No such file or directory\n"},
        LauncherFailure{"ProgramNotOnPath",
                        {"--", "no-such-program-here"},
                        127,
                        "boardsim: cannot run no-such-program-here: No such file or directory\n"}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
