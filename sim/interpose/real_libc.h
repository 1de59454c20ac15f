// The C library's own functions behind the interposed names, resolved lazily
// with dlsym(RTLD_NEXT): another library's constructor may call an interposed
// function before ours has run.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <sys/types.h>

struct sysinfo;

namespace boardsim::real {

// The next definition of `name` after this library (the C library, or a
// sanitizer runtime in front of it), resolved once into `slot`; null when
// there is none. A racing second resolution finds the same address.
void *next_symbol(std::atomic<void *> &slot, const char *name);

template <typename Function>
Function *next_definition(std::atomic<void *> &slot, const char *name) {
    return reinterpret_cast<Function *>(next_symbol(slot, name));
}

// In an entry point: the next definition of the exported `name`, of type
// `type`, resolved on first use; null when there is none.
#define NEXT_DEFINITION(type, name)                                                                \
    ([]() {                                                                                        \
        static std::atomic<void *> slot{nullptr};                                                  \
        return ::boardsim::real::next_definition<type>(slot, name);                                \
    }())

int open(const char *path, int flags, mode_t mode);
int openat(int dirfd, const char *path, int flags, mode_t mode);
FILE *fopen(const char *path, const char *mode);
int close(int fd);
ssize_t read(int fd, void *buffer, size_t count);
ssize_t write(int fd, const void *buffer, size_t count);
int ioctl(int fd, unsigned long request, void *argument);
void *mmap(void *address, size_t length, int protection, int flags, int fd, off64_t offset);
int fcntl(int fd, int command, void *argument);
int sysinfo(struct sysinfo *info);
int clock_gettime(clockid_t clock, timespec *time);
int setsockopt(int fd, int level, int name, const void *value, unsigned length);
int getsockopt(int fd, int level, int name, void *value, unsigned *length);

} // namespace boardsim::real
