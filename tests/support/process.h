// Running the real programs from tests: every run is bounded in time, and only
// processes started here are ever signalled.
#pragma once

#include <chrono>
#include <regex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

struct RunResult {
    int exit_status = -1; // exit code, or -1 when ended by a signal
    int signal = 0;       // the signal that ended it, or 0
    bool timed_out = false;
    std::string out;
    std::string err;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// A started program whose output is collected until it ends.
class Process {
  public:
    Process(const std::vector<std::string> &argv, const Environment &environment = {},
            const std::string &stdin_text = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    // Sends `signal` to this process (and to nothing else).
    void signal(int signal);
    // Reads output until `text` has appeared on standard output or error, or
    // the time runs out; returns whether it appeared.
    bool wait_for_output(const std::string &text, std::chrono::milliseconds limit);
    // The same until standard error holds `text` `times` times.
    bool wait_for_error_count(const std::string &text, size_t times,
                              std::chrono::milliseconds limit);
    // The same for standard output matching `pattern`.
    bool wait_for_output_matching(const std::regex &pattern, std::chrono::milliseconds limit);
    // Waits for the end (killing the process when the time runs out).
    RunResult finish(std::chrono::milliseconds limit = std::chrono::seconds(30));

  private:
    void pump(std::chrono::milliseconds limit);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    RunResult result_;
};

// Runs a program to its end.
RunResult run(const std::vector<std::string> &argv, const Environment &environment = {},
              std::chrono::milliseconds limit = std::chrono::seconds(30));

// argv for running `program_argv` under the board simulator with state `dir`.
std::vector<std::string> under_boardsim(const std::string &dir,
                                        const std::vector<std::string> &launcher_options,
                                        const std::vector<std::string> &program_argv);

// Runs `program_argv` under the board simulator with state `dir`, with the
// simulator's faults `faults` (none when empty).
RunResult run_on_board(const std::string &dir, const std::string &faults,
                       const std::vector<std::string> &program_argv,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));

std::string read_file(const std::string &path);

// Whether the programs under test run in an emulator (a cross build's tests
// under qemu-user), where a few system features are missing.
bool runs_emulated();
void write_file(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);

} // namespace testing_support
