// boardsim [options] -- PROGRAM [ARGS...]
// Prepares a state directory, presets the simulated hardware, loads the
// simulator into PROGRAM and runs it in place of this process, so that the
// exit status is the program's. Prints nothing on standard output.
#include "launcher_options.h"
#include "state_dir.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

// The preload library beside the launcher (build tree), else where it is installed.
std::string find_preload_library() {
    const std::string beside = directory_of_executable() + "/libboardsim.so";
    if (access(beside.c_str(), R_OK) == 0)
        return beside;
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

} // namespace

int main(int argc, char **argv) {
    LauncherOptions options;
    const int program_at = parse_launcher_options(argc, argv, options);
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
    } else if (mkdir(options.state_dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "boardsim: cannot make %s: %s\n", options.state_dir.c_str(),
                strerror(errno));
        return 125;
    }
    if (!apply_presets(options))
        return 125;

    setenv(STATE_DIR_VARIABLE, options.state_dir.c_str(), 1);
    setenv("LD_PRELOAD", preload_list(find_preload_library()).c_str(), 1);
#ifdef BOARDSIM_SANITIZER_RUNTIME
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
#endif
    execvp(argv[program_at], argv + program_at);
    fprintf(stderr, "boardsim: cannot run %s: %s\n", argv[program_at], strerror(errno));
    return 127;
}
