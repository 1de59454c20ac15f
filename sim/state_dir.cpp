// The state directory: its path, its files and the event log.
#include "state_dir.h"

#include "real_libc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace boardsim {

std::string state_path(const char *file) {
    const char *dir = getenv(STATE_DIR_VARIABLE);
    // An empty variable counts as unset. Otherwise the path would become "/" plus the file name,
    // in the root directory.
    if (dir == nullptr || *dir == '\0')
        return {};
    return std::string(dir) + "/" + file;
}

void append_line(const char *file, const std::string &line) {
    const std::string path = state_path(file);
    if (path.empty())
        return;
    // Logging must not disturb the errno that the calling code is about to read, so it is put back
    // after the open, write and close. A line that cannot be opened or written is dropped
    // silently.
    const int saved_errno = errno;
    const int fd = real::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const std::string text = line + "\n";
        (void)!real::write(fd, text.data(), text.size());
        real::close(fd);
    }
    errno = saved_errno;
}

void write_dspmmu_text(const std::string &dir, uint32_t window_address) {
    const std::string path = dir + "/" + DSPMMU_TEXT;
    // Mode "w" truncates, so a rewrite replaces the whole text, including any earlier address.
    FILE *file = real::fopen(path.c_str(), "w");
    if (file == nullptr)
        return;
    fprintf(file, "DSP_MMU_BASE=0x5d000000\nGPMC_CS2_ADDR=0x%08x\nGPMC_CS2_SIZE=0x%x\n",
            window_address, MEM_WINDOW_BYTES);
    fclose(file);
}

void ensure_dspmmu_text(const std::string &dir) {
    const std::string path = dir + "/" + DSPMMU_TEXT;
    // Only existence is tested, so an address written earlier survives.
    if (access(path.c_str(), F_OK) != 0)
        write_dspmmu_text(dir, DEFAULT_WINDOW_ADDRESS);
}

uint32_t published_window_address() {
    const std::string path = state_path(DSPMMU_TEXT);
    if (path.empty())
        return 0;
    FILE *file = real::fopen(path.c_str(), "r");
    if (file == nullptr)
        return 0;
    char line[256];
    uint32_t address = 0;
    while (fgets(line, sizeof line, file) != nullptr) {
        // The prefix is 14 characters long and must match what write_dspmmu_text prints. Base 0
        // lets strtoul accept the 0x form, so "0x01000000" reads as 16777216. A value that is not
        // a number gives 0, the same as a missing line.
        if (strncmp(line, "GPMC_CS2_ADDR=", 14) == 0) {
            address = static_cast<uint32_t>(strtoul(line + 14, nullptr, 0));
            break;
        }
    }
    fclose(file);
    return address;
}

} // namespace boardsim
