// The launcher runs the real programs with the simulator loaded, natively or
// (cross-built) through the emulator: these runs hold on both.
#include "process.h"
#include "temp_dir.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// A path without a slash comes back whole, because rfind then gives npos and substr takes
// everything.
std::string directory_of(const std::string &path) {
    return path.substr(0, path.rfind('/'));
}

// Bytes that no two offsets of a short file share in a row.
std::string sample_bytes(size_t count) {
    std::string bytes(count, '\0');
    // Multiplying by 7 alone would repeat every 256 bytes. The i / 251 term shifts the sequence,
    // so offset 256 holds 1 where offset 0 holds 0, and a lost or repeated block shows up in a
    // comparison.
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// The label becomes part of the test name, so it must be unique and made of letters and digits.
struct ProgramName {
    const char *label;
    bool by_path_search;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of ProgramName.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const ProgramName &name, std::ostream *out) {
    *out << name.label;
}

class LauncherRunsProgram : public testing::TestWithParam<ProgramName> {};

// Sends a file through the real program and compares what the simulated device captured, byte for
// byte. It runs once with the full program path and once with a bare name that must be looked up
// along PATH.
TEST_P(LauncherRunsProgram, DeviceWritesReachTheCapture) {
    TempDir dir;
    const std::string input = dir.file("input.bin");
    // The 100 extra bytes keep the length from being a multiple of 8192, so a transfer cut into
    // blocks of that size ends with a short one.
    const std::string content = sample_bytes(3 * 8192 + 100);
    write_file(input, content);
    const std::string state = dir.file("state");

    Environment environment;
    std::string program = TSFEED_PATH;
    if (GetParam().by_path_search) {
        // The program's own directory comes first, so a tsfeed installed in a system directory
        // cannot be picked up instead.
        environment.emplace_back("PATH", directory_of(TSFEED_PATH) + ":/usr/bin:/bin");
        program = "tsfeed";
    }
    const RunResult result = run(under_boardsim(state, {}, {program, "-f", input}), environment);

    // Checked before anything else, since the status and output of a run that was cut off say
    // nothing.
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(state + "/tsdma0.out"), content);
    // Searched for and not compared whole, because the log may hold other requests too.
    EXPECT_NE(read_file(state + "/events.log").find("tsdma0 SET_CRCMODE mode=1\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherRunsProgram,
                         testing::Values(ProgramName{"FullPath", false},
                                         ProgramName{"FoundAlongPath", true}),
                         [](const auto &info) { return std::string(info.param.label); });

// The injected EIO becomes the program's exit status, and the launcher must hand on that status
// unchanged. Comparing the whole error text also shows that the launcher adds no line of its own
// when the state directory is given.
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

// The message is only the start of the expected error text, so a case may stop before a list that
// is likely to grow.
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
    // The command line is put together here because each case brings its own "--" and, in one
    // case, no program after it.
    std::vector<std::string> argv = {BOARDSIM_PATH, "--dir", dir.file("state")};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());

    const RunResult result = run(argv);

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, GetParam().exit_status);
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(result.err.rfind(GetParam().message, 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
}

// Status 125 stands for a bad launcher command line, 127 for a program that cannot be run and 2
// for a refused value. The value cases name the real program, so their failure cannot come from a
// missing one. In a list with one good and one bad fault, only the bad entry is quoted; 16384 is
// the first address past the register range.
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
                        "boardsim: cannot run no-such-program-here: No such file or directory\n"},
        // Values the simulator cannot use are refused before the program runs.
        LauncherFailure{"FaultsGarbage",
                        {"--faults", "garbage", "--", TSFEED_PATH, "-o", "/dev/null"},
                        2,
                        "boardsim: --faults: unknown fault point \"garbage\" in \"garbage\"; "
                        "valid: POINT[=ERRNO]"},
        LauncherFailure{"FaultsUnknownDevice",
                        {"--faults", "nosuchdev.write=EIO", "--", TSFEED_PATH, "-o", "/dev/null"},
                        2,
                        "boardsim: --faults: unknown fault point \"nosuchdev.write\" in "
                        "\"nosuchdev.write=EIO\"; valid: "},
        LauncherFailure{"FaultsBadCallNumber",
                        {"--faults", "tsdma0.write=EIO@x", "--", TSFEED_PATH, "-o", "/dev/null"},
                        2,
                        "boardsim: --faults: bad call number \"@x\" in \"tsdma0.write=EIO@x\"; "
                        "valid: "},
        LauncherFailure{
            "FaultsUnknownError",
            {"--faults", "spi.open=ENOENT,tsdma0.write=EFOO", "--", TSFEED_PATH, "-o", "/dev/null"},
            2,
            "boardsim: --faults: unknown error \"EFOO\" in \"tsdma0.write=EFOO\"; "
            "valid: "},
        LauncherFailure{"TsdmaRateNotANumber",
                        {"--tsdma-rate", "abc", "--", TSFEED_PATH, "-o", "/dev/null"},
                        2,
                        "boardsim: --tsdma-rate needs a rate in bit/s above 0, such as 20000000 "
                        "or 2e7, not \"abc\"\n"},
        LauncherFailure{"RegisterWithoutValue",
                        {"--reg", "5", "--", TSFEED_PATH, "-o", "/dev/null"},
                        2,
                        "boardsim: --reg needs ADDR=VALUE with ADDR from 0 to 16383, not "
                        "\"5\"\n"},
        LauncherFailure{"RegisterBeyondTheMap",
                        {"--reg", "16384=1", "--", TSFEED_PATH, "-o", "/dev/null"},
                        2,
                        "boardsim: --reg needs ADDR=VALUE with ADDR from 0 to 16383, not "
                        "\"16384=1\"\n"},
        LauncherFailure{"UptimeStepNotANumber",
                        {"--uptime-step", "1s", "--", TSFEED_PATH, "-o", "/dev/null"},
                        2,
                        "boardsim: --uptime-step needs whole seconds from 0 to 1000000, not "
                        "\"1s\"\n"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(Launcher, HelpGoesToStandardOutput) {
    const RunResult result = run({BOARDSIM_PATH, "--help"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("Usage: boardsim [options] -- PROGRAM [ARGS...]\n", 0), 0u);
    // The line break and two spaces before the name, and the space after it, make sure that the
    // option has its own line in the list and is not just mentioned elsewhere.
    for (const char *option : {"--dir", "--fresh", "--tsdma-rate", "--faults", "--help"})
        EXPECT_NE(result.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
}

// A fault list set by hand is held to the same rules: the program never runs.
TEST(Launcher, PreloadRefusesABadFaultListBeforeTheProgramRuns) {
    TempDir dir;
    const std::string pattern = dir.file("pattern.bin");
    // The list arrives through the environment and not as an option, so the message names
    // BOARDSIM_FAULTS where the launcher cases have --faults. Call number 0 is refused just like
    // one that is not a number.
    const RunResult result =
        run(under_boardsim(dir.file("state"), {}, {TSFEED_PATH, "-o", pattern}),
            {{"BOARDSIM_FAULTS", "tsdma0.write=EIO@0"}});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err.rfind("boardsim: BOARDSIM_FAULTS: bad call number \"@0\" in "
                               "\"tsdma0.write=EIO@0\"; valid: ",
                               0),
              0u)
        << result.err;
    EXPECT_EQ(result.out, "");
    // The program would have created this file, so its absence shows that it never got to run.
    EXPECT_FALSE(file_exists(pattern));
}

TEST(Launcher, StateDirectoryIsMadeWithAnEmptySystemLog) {
    TempDir dir;
    const RunResult result =
        run(under_boardsim(dir.file("state"), {}, {TSFEED_PATH, "-o", dir.file("pattern.bin")}));
    EXPECT_EQ(result.exit_status, 0);
    // Existence is checked on its own, so the test does not depend on what read_file gives for a
    // missing file.
    EXPECT_TRUE(file_exists(dir.file("state/syslog.log")));
    EXPECT_EQ(read_file(dir.file("state/syslog.log")), "");
}

// Without --dir the fresh directory is named, once, on standard error.
TEST(Launcher, FreshStateDirectoryIsNamed) {
    TempDir dir;
    // TMPDIR puts the new state directory inside this test's own directory, which also makes the
    // start of its name predictable.
    const RunResult result =
        run({BOARDSIM_PATH, "--", TSFEED_PATH, "-o", dir.file("p.bin")}, {{"TMPDIR", dir.path()}});
    EXPECT_EQ(result.exit_status, 0);
    const std::string prefix = "boardsim: state directory " + dir.path() + "/boardsim.";
    // Must hold before the name is cut out below, because the fixed offset there assumes this
    // prefix.
    ASSERT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    const size_t line_end = result.err.find('\n');
    // 26 is the length of "boardsim: state directory ", so this takes the path up to the end of
    // the first line. A change to that wording has to change both numbers.
    const std::string state = result.err.substr(26, line_end - 26);
    // One line, before anything of the program's own.
    EXPECT_EQ(result.err.substr(line_end + 1),
              "CRC16 for file " + dir.file("p.bin") + " is 0x4ff1\n");
    EXPECT_TRUE(file_exists(state + "/syslog.log")) << state;
}

} // namespace

namespace {

// With the library preloaded by hand and no state directory, the program
// learns why its devices are missing, once.
TEST(Launcher, PreloadWithoutStateDirectorySaysWhatIsMissing) {
#if defined(__arm__)
    GTEST_SKIP() << "preloading by hand needs a native program";
#else
    TempDir dir;
    const std::string input = dir.file("input.bin");
    write_file(input, sample_bytes(100));
    // The library is expected in the same directory as the launcher.
    const std::string library = directory_of(BOARDSIM_PATH) + "/libboardsim.so";

    // Removing BOARDSIM_DIR keeps a value inherited from the caller's environment from hiding the
    // case. The ASAN option turns off the sanitizer's check that its runtime is loaded first,
    // which a preloaded library would otherwise trip in a sanitized build.
    const RunResult result =
        run({"env", "-u", "BOARDSIM_DIR", "LD_PRELOAD=" + library,
             "ASAN_OPTIONS=verify_asan_link_order=0", TSFEED_PATH, "-f", input});

    ASSERT_FALSE(result.timed_out);
    const std::string hint = "boardsim: BOARDSIM_DIR is not set, so ";
    const size_t at = result.err.find(hint);
    EXPECT_NE(at, std::string::npos) << result.err;
    // Looks for a second copy after the first one. If there was no first, at + 1 wraps round to 0
    // and this passes, but the check above has already failed.
    EXPECT_EQ(result.err.find(hint, at + 1), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Cannot open /dev/tsdma0"), std::string::npos) << result.err;
    // Any failure will do: the point is that the program does not carry on as if the device had
    // opened.
    EXPECT_NE(result.exit_status, 0);
#endif
}

} // namespace

namespace {

// A state directory that someone else could fill with links or files is
// refused before the program runs, by the launcher and by the library alike.
TEST(StateDirectory, OneOthersMayWriteOrOwnIsRefused) {
    TempDir dir;
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // The mode given to mkdir is cut down by the umask, so only a separate chmod yields exactly
    // 0777.
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    std::string foreign = "/"; // root's, for anyone else
    // Root owns "/" itself, so a run as root needs another directory that is given away to uid
    // 65534. Its mode stays 0700, which leaves the owner as the only ground for refusal.
    if (geteuid() == 0) {
        foreign = dir.file("foreign");
        ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    }
    const std::string pattern = dir.file("pattern.bin");
    const struct {
        std::string dir;
        std::string reason;
    } cases[] = {
        {shared, "may be written by other users (mode 0777)"},
        {foreign, "belongs to another user (uid " + std::to_string(geteuid() == 0 ? 65534 : 0)},
    };
    for (const auto &refused : cases) {
        const std::string expected =
            "boardsim: state directory " + refused.dir + " " + refused.reason;
        const RunResult launched =
            run(under_boardsim(refused.dir, {}, {TSFEED_PATH, "-o", pattern}));
        EXPECT_EQ(launched.exit_status, 2) << refused.dir;
        EXPECT_EQ(launched.err.rfind(expected, 0), 0u) << launched.err;
#if !defined(__arm__)
        // The same directory without the launcher in between: the library has to make the check
        // itself and report it with the same status and words.
        const RunResult preloaded =
            run({"env", "BOARDSIM_DIR=" + refused.dir,
                 "LD_PRELOAD=" + directory_of(BOARDSIM_PATH) + "/libboardsim.so",
                 "ASAN_OPTIONS=verify_asan_link_order=0", TSFEED_PATH, "-o", pattern});
        EXPECT_EQ(preloaded.exit_status, 2) << refused.dir;
        EXPECT_EQ(preloaded.err.rfind(expected, 0), 0u) << preloaded.err;
#endif
        // Covers both runs of the case, as they share one output file that neither may create.
        EXPECT_FALSE(file_exists(pattern));
    }
}

// A link planted at a state file is not followed: what it names stays as it
// was, whichever step of the run would have written the file.
TEST(StateDirectory, LinksAtStateFilesAreNotFollowed) {
    // Every file name gets its own directory and victim, so one case cannot affect the next.
    for (const char *file : {"fpga_regs.bin", "events.log", "tsdma0.out", "dspmmu"}) {
        TempDir dir;
        const std::string state = dir.file("state");
        // The directory is made in advance so that the link is in place before the run. Mode 0700
        // keeps it from being refused for its permissions, which would end the run before the link
        // mattered.
        ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
        const std::string victim = dir.file("victim");
        write_file(victim, "kept\n");
        ASSERT_EQ(symlink(victim.c_str(), (state + "/" + file).c_str()), 0);
        const std::string input = dir.file("input.bin");
        write_file(input, sample_bytes(1000));
        // The options and the transfer are combined so that one command line serves all four file
        // names; the transfer is what would fill tsdma0.out.
        const RunResult result =
            run(under_boardsim(state, {"--reg", "0=0x1234", "--window-address", "0x2000000"},
                               {TSFEED_PATH, "-f", input}));
        // The exit status is left unchecked on purpose: the run may fail or go on, as long as the
        // victim keeps its content.
        ASSERT_FALSE(result.timed_out) << file;
        EXPECT_EQ(read_file(victim), "kept\n") << file;
    }
}

} // namespace
