// The state directory: its path, its files and the event log.
#include "state/state_dir.h"

#include "interpose/real_libc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace boardsim {

std::string state_path(const char *file) {
    const char *dir = getenv(STATE_DIR_VARIABLE);
    if (dir == nullptr || *dir == '\0')
        return {};
    return std::string(dir) + "/" + file;
}

int open_state_file(const std::string &path, int flags, mode_t mode) {
    return real::open(path.c_str(), flags | O_NOFOLLOW, mode);
}

FILE *open_state_stream(const std::string &path, const char *mode) {
    int flags = strchr(mode, '+') != nullptr ? O_RDWR : O_RDONLY;
    if (mode[0] == 'w')
        flags = (flags == O_RDWR ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    else if (mode[0] == 'a')
        flags = (flags == O_RDWR ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    if (strchr(mode, 'e') != nullptr)
        flags |= O_CLOEXEC;
    const int fd = open_state_file(path, flags);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, mode);
    if (stream == nullptr) {
        const int error = errno;
        real::close(fd);
        errno = error;
    }
    return stream;
}

std::string refuse_state_dir(const std::string &dir) {
    struct stat status {};
    if (stat(dir.c_str(), &status) != 0)
        return {};
    char reason[128];
    if (status.st_uid != geteuid()) {
        snprintf(reason, sizeof reason, "belongs to another user (uid %u)",
                 static_cast<unsigned>(status.st_uid));
    } else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        snprintf(reason, sizeof reason, "may be written by other users (mode %04o)",
                 static_cast<unsigned>(status.st_mode & 07777));
    } else {
        return {};
    }
    return "state directory " + dir + " " + reason +
           ": use a directory of your own that only you may write (mktemp -d makes one)";
}

void append_line(const char *file, const std::string &line) {
    const std::string path = state_path(file);
    if (path.empty())
        return;
    const int saved_errno = errno;
    const int fd = open_state_file(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC);
    if (fd >= 0) {
        const std::string text = line + "\n";
        (void)!real::write(fd, text.data(), text.size());
        real::close(fd);
    }
    errno = saved_errno;
}

void write_dspmmu_text(const std::string &dir, uint32_t window_address) {
    const std::string path = dir + "/" + DSPMMU_TEXT;
    FILE *file = open_state_stream(path, "we");
    if (file == nullptr)
        return;
    fprintf(file, "DSP_MMU_BASE=0x5d000000\nGPMC_CS2_ADDR=0x%08x\nGPMC_CS2_SIZE=0x%x\n",
            window_address, MEM_WINDOW_BYTES);
    fclose(file);
}

void ensure_dspmmu_text(const std::string &dir) {
    const std::string path = dir + "/" + DSPMMU_TEXT;
    if (access(path.c_str(), F_OK) != 0)
        write_dspmmu_text(dir, DEFAULT_WINDOW_ADDRESS);
}

uint32_t published_window_address() {
    const std::string path = state_path(DSPMMU_TEXT);
    if (path.empty())
        return 0;
    FILE *file = open_state_stream(path, "re");
    if (file == nullptr)
        return 0;
    char line[256];
    uint32_t address = 0;
    while (fgets(line, sizeof line, file) != nullptr) {
        if (strncmp(line, "GPMC_CS2_ADDR=", 14) == 0) {
            address = static_cast<uint32_t>(strtoul(line + 14, nullptr, 0));
            break;
        }
    }
    fclose(file);
    return address;
}

} // namespace boardsim
