// Bounded runs of the real programs, their output, and signals to them alone.
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs with fork and exec and gathers their output through pipes until they end or a
// deadline passes. The constructor launches the child; the waits and finish() call pump()
// repeatedly to move pipe data into result_, and finish() then reaps the child and records how it
// ended. A descriptor of -1 marks a stream that is closed, and reaped_ marks a pid that must no
// longer be signalled. The board helpers build a launcher command line on top of this, and the
// file helpers serve tests that poll for results.
extern char **environ;

namespace testing_support {
namespace {

#ifdef TSBOARD_TARGET_EMULATOR
// The first bytes of an ELF file up to and including e_machine; empty for
// anything else.
std::string elf_identity(const std::string &path) {
    // The identity bytes and e_type come first in both ELF classes, so e_machine sits at offset 18
    // and these 20 bytes suffice for 32-bit and 64-bit files alike.
    char header[offsetof(Elf32_Ehdr, e_machine) + 2];
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t got = ::read(fd, header, sizeof header);
    close(fd);
    // A file shorter than the header, or one without the ELF magic such as a script, counts as no
    // ELF program.
    if (got != static_cast<ssize_t>(sizeof header) || memcmp(header, ELFMAG, SELFMAG) != 0)
        return {};
    // Magic, class, byte order and version, then the machine; the rest varies.
    return std::string(header, EI_VERSION + 1) +
           std::string(header + offsetof(Elf32_Ehdr, e_machine), 2);
}

// A program built for the same machine as this test, which runs emulated.
bool is_target_program(const std::string &path) {
    static const std::string own = elf_identity("/proc/self/exe");
    // The check for an empty identity matters because two files that are not ELF would otherwise
    // compare equal.
    return !own.empty() && elf_identity(path) == own;
}

// Splits at whitespace, so an emulator setting with options, such as `emu -L /root`, becomes three
// arguments. Quotes have no special meaning.
std::vector<std::string> words_of(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}
#endif

// Cross-built tests run under an emulator, and without binfmt the programs
// they start must be run through it too: the first word that names a target
// program gets the emulator in front, whether it is the program itself or
// follows a host program that runs it (env, setpriv). The launcher learns the
// emulator from the environment for the program it starts in turn.
std::vector<std::string> command_line(const std::vector<std::string> &argv,
                                      Environment &environment) {
#ifdef TSBOARD_TARGET_EMULATOR
    // Entries are applied in order and later ones overwrite, so going in front lets a caller's own
    // BOARDSIM_EMULATOR win.
    environment.insert(environment.begin(), {"BOARDSIM_EMULATOR", TSBOARD_TARGET_EMULATOR});
    for (auto word = argv.begin(); word != argv.end(); ++word) {
        // The word is opened as a path just as it stands, without a PATH search, so options and
        // bare names normally fail to open and are passed over.
        if (is_target_program(*word)) {
            // For example, `env A=1 /t/prog x` becomes `env A=1 emu /t/prog x`. Words after the
            // first match stay as they are.
            std::vector<std::string> command(argv.begin(), word);
            const std::vector<std::string> emulator = words_of(TSBOARD_TARGET_EMULATOR);
            command.insert(command.end(), emulator.begin(), emulator.end());
            command.insert(command.end(), word, argv.end());
            return command;
        }
    }
#else
    (void)environment;
#endif
    return argv;
}

} // namespace

Process::Process(const std::vector<std::string> &argv, const Environment &environment,
                 const std::string &stdin_text) {
    Environment full_environment = environment;
    const std::vector<std::string> command = command_line(argv, full_environment);
    // These pointers refer to the strings in `command`, which must stay alive and unchanged until
    // the exec.
    std::vector<char *> args;
    for (const auto &arg : command)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    int out_pipe[2], err_pipe[2], in_pipe[2];
    // Close-on-exec keeps the spare pipe ends out of the started programs. A child that inherited
    // the write end of its own standard input would never see it end. The copies made by dup2
    // below lose the flag and so survive the exec.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        pipe2(in_pipe, O_CLOEXEC) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // This runs in the child, so the test's own environment stays unchanged.
        for (const auto &[name, value] : full_environment)
            setenv(name.c_str(), value.c_str(), 1);
        execvp(args[0], args.data());
        // Reached only when the exec failed. _exit skips the exit handlers and buffered output
        // copied from the test process, and 127 is the shell's status for a command not found.
        _exit(127);
    }
    // The parent must drop its write ends, or reading would never report the end of the child's
    // output.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (!stdin_text.empty())
        (void)!::write(in_pipe[1], stdin_text.data(), stdin_text.size());
    // Closing gives the child end-of-file on standard input, even when there was no text to send.
    close(in_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

Process::~Process() {
    if (pid_ > 0 && !reaped_) {
        // A child nobody finished is killed and then waited for, so that it leaves no zombie
        // behind.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0)
        close(out_fd_);
    if (err_fd_ >= 0)
        close(err_fd_);
}

void Process::signal(int signal) {
    // Once the child is reaped, the kernel may give its pid to an unrelated process.
    if (pid_ > 0 && !reaped_)
        kill(pid_, signal);
}

void Process::pump(std::chrono::milliseconds limit) {
    // poll skips negative descriptors, so a stream that has already ended needs no special case.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(limit.count())) <= 0)
        return;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        // A closed pipe with no data left reports only POLLHUP. It has to be read too, because the
        // resulting zero is what marks the stream as ended.
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0)
            continue;
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            (i == 0 ? result_.out : result_.err).append(buffer, static_cast<size_t>(got));
        } else {
            close(fds[i].fd);
            (i == 0 ? out_fd_ : err_fd_) = -1;
        }
    }
}

bool Process::wait_for_output(const std::string &text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // The search covers all output kept so far, so text that arrived before this call counts,
        // as does text split between two reads. It comes before the check for ended streams so
        // that a program's last words are still found.
        if (result_.out.find(text) != std::string::npos ||
            result_.err.find(text) != std::string::npos)
            return true;
        if (out_fd_ < 0 && err_fd_ < 0)
            return false;
        pump(std::chrono::milliseconds(20));
    }
    return false;
}

bool Process::wait_for_error_count(const std::string &text, size_t times,
                                   std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        size_t seen = 0;
        // Counts from the start on each pass and without overlap: `aa` is seen twice in `aaaa`.
        for (size_t at = result_.err.find(text); at != std::string::npos;
             at = result_.err.find(text, at + text.size()))
            ++seen;
        if (seen >= times)
            return true;
        if (out_fd_ < 0 && err_fd_ < 0)
            return false;
        pump(std::chrono::milliseconds(20));
    }
    return false;
}

bool Process::wait_for_output_matching(const std::regex &pattern, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Output arrives in pieces, so a pattern ending in `[0-9]+` can match when only the first
        // digits are there. Including the line's end in the pattern avoids that.
        if (std::regex_search(result_.out, pattern))
            return true;
        if (out_fd_ < 0 && err_fd_ < 0)
            return false;
        pump(std::chrono::milliseconds(20));
    }
    return false;
}

RunResult Process::finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Output is drained before waiting for the exit, because a child blocked on a full pipe would
    // never get there.
    while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < deadline)
        pump(std::chrono::milliseconds(20));
    if (pid_ <= 0)
        return result_;
    int status = 0;
    while (!reaped_) {
        // Asked before the deadline is checked, so a child that has already ended is not reported
        // as timed out.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result_.timed_out = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            reaped_ = true;
            break;
        }
        usleep(5000);
    }
    // Only one of the two fields is set: a child ended by SIGKILL keeps exit_status -1 and gets
    // signal 9.
    if (WIFEXITED(status))
        result_.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result_.signal = WTERMSIG(status);
    return result_;
}

RunResult run(const std::vector<std::string> &argv, const Environment &environment,
              std::chrono::milliseconds limit) {
    Process process(argv, environment);
    return process.finish(limit);
}

std::vector<std::string> under_boardsim(const std::string &dir,
                                        const std::vector<std::string> &launcher_options,
                                        const std::vector<std::string> &program_argv) {
    // The `--` separates the launcher's options from the program's, giving for instance `--dir
    // /tmp/b --faults f -- prog -v`.
    std::vector<std::string> argv = {BOARDSIM_PATH, "--dir", dir};
    argv.insert(argv.end(), launcher_options.begin(), launcher_options.end());
    argv.push_back("--");
    argv.insert(argv.end(), program_argv.begin(), program_argv.end());
    return argv;
}

RunResult run_on_board(const std::string &dir, const std::string &faults,
                       const std::vector<std::string> &program_argv,
                       std::chrono::milliseconds limit) {
    std::vector<std::string> options;
    if (!faults.empty())
        options = {"--faults", faults};
    return run(under_boardsim(dir, options, program_argv), {}, limit);
}

std::string read_file(const std::string &path) {
    // A file that cannot be opened reads as empty, which lets callers poll for one that does not
    // exist yet. Reading to the end instead of asking for the size also suits /proc files, which
    // report a size of zero.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool file_exists(const std::string &path) {
    struct stat status {};
    // stat follows links, so a dangling link counts as absent, while a directory counts as
    // existing.
    return stat(path.c_str(), &status) == 0;
}

bool runs_emulated() {
#ifdef TSBOARD_TARGET_EMULATOR
    return true;
#else
    return false;
#endif
}

} // namespace testing_support
