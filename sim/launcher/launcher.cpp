// boardsim [options] -- PROGRAM [ARGS...]
// Prepares a state directory, presets the simulated hardware, loads the
// simulator into PROGRAM and runs it in place of this process, so that the
// exit status is the program's. Prints nothing on standard output but --help.
#include "launcher/launcher_options.h"
#include "standard_descriptors.h"
#include "state/state_dir.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace boardsim;

namespace {

std::string directory_of_executable() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    path[length] = '\0';
    char *slash = strrchr(path, '/');
    if (slash != nullptr)
        *slash = '\0';
    return path;
}

// The preload library beside the launcher (build tree), else in the library
// directory of the prefix the launcher is installed in, else where it was
// meant to be installed.
std::string find_preload_library() {
    const std::string launcher_dir = directory_of_executable();
    for (const std::string &candidate :
         {launcher_dir + "/libboardsim.so", launcher_dir + "/" + BOARDSIM_LIBRARY_FROM_BINDIR}) {
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    }
    return BOARDSIM_INSTALLED_LIBRARY;
}

std::string preload_list(const std::string &library) {
    std::string list;
#ifdef BOARDSIM_SANITIZER_RUNTIME
    // A sanitized program wants its runtime first in the preload list.
    list = std::string(BOARDSIM_SANITIZER_RUNTIME) + ":";
#endif
    list += library;
    if (const char *existing = getenv("LD_PRELOAD"); existing != nullptr && *existing != '\0')
        list += std::string(":") + existing;
    return list;
}

// Words of BOARDSIM_EMULATOR, e.g. "qemu-arm -L /usr/arm-linux-gnueabihf";
// empty when programs run natively.
std::vector<std::string> emulator_words() {
    std::vector<std::string> words;
    const char *text = getenv(EMULATOR_VARIABLE);
    std::istringstream stream(text != nullptr ? text : "");
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// What execvp would run for `name`: a path as given, else the first
// executable of that name along PATH; empty with errno set when there is none.
std::string program_path(const char *name) {
    if (strchr(name, '/') != nullptr)
        return access(name, X_OK) == 0 ? name : "";
    const char *search = getenv("PATH");
    std::string directories = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= directories.size()) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos)
            end = directories.size();
        const std::string directory = directories.substr(start, end - start);
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    errno = ENOENT;
    return "";
}

// Replaces this process with the program, the simulator preloaded. Without
// binfmt a program of another architecture starts only through its emulator,
// which must hand the preload list to the guest instead of loading it itself.
int exec_program(char **program_argv, const std::string &preload) {
    const std::vector<std::string> emulator = emulator_words();
    if (emulator.empty()) {
        setenv("LD_PRELOAD", preload.c_str(), 1);
        execvp(program_argv[0], program_argv);
    } else if (std::string program = program_path(program_argv[0]); !program.empty()) {
        // The emulator opens the program itself and knows nothing of PATH.
        unsetenv("LD_PRELOAD");
        std::vector<std::string> words = emulator;
        words.push_back("-E");
        words.push_back("LD_PRELOAD=" + preload);
        words.push_back(program);
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        for (char **arg = program_argv + 1; *arg != nullptr; ++arg)
            argv.push_back(*arg);
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
    }
    fprintf(stderr, "boardsim: cannot run %s: %s\n", program_argv[0], strerror(errno));
    return 127;
}

} // namespace

int main(int argc, char **argv) {
    open_closed_standard_descriptors();
    LauncherOptions options;
    const int program_at = parse_launcher_options(argc, argv, options);
    if (program_at == LAUNCHER_HELP)
        return 0;
    if (program_at == LAUNCHER_BAD_VALUE)
        return 2;
    if (program_at < 0)
        return 125;
    if (options.state_dir.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/boardsim.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            fprintf(stderr, "boardsim: cannot make a state directory: %s\n", strerror(errno));
            return 125;
        }
        options.state_dir = pattern;
        // Kept for inspection after the run, so say where it is.
        fprintf(stderr, "boardsim: state directory %s\n", pattern.c_str());
    } else if (mkdir(options.state_dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "boardsim: cannot make %s: %s\n", options.state_dir.c_str(),
                strerror(errno));
        return 125;
    }
    if (const std::string complaint = refuse_state_dir(options.state_dir); !complaint.empty()) {
        fprintf(stderr, "boardsim: %s\n", complaint.c_str());
        return 2;
    }
    if (!apply_presets(options))
        return 125;

    setenv(STATE_DIR_VARIABLE, options.state_dir.c_str(), 1);
#ifdef BOARDSIM_SANITIZER_RUNTIME
    // Reports come unsymbolized (module + offset): symbolizing a report from
    // inside a simulated program crashes the sanitizer runtime and hangs the
    // program, so a failure would show as a time-out instead of its report.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0:symbolize=0", 0);
#endif
    return exec_program(argv + program_at, preload_list(find_preload_library()));
}
