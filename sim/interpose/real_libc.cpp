// The one resolver of the C library's own definitions behind interposed names.
#include "interpose/real_libc.h"

#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>

namespace boardsim::real {

// A null slot means "not resolved yet", so a name that does not exist is looked up again on every
// call, while a found one costs a single atomic load.
void *next_symbol(std::atomic<void *> &slot, const char *name) {
    void *address = slot.load(std::memory_order_acquire);
    if (address == nullptr) {
        address = dlsym(RTLD_NEXT, name);
        slot.store(address, std::memory_order_release);
    }
    return address;
}

namespace {

// Makes an accessor that returns the function's address, hence the double call in real_read()(fd,
// buffer, count). The symbol looked up is the macro's own `name`, turned into a string. dlsym
// knows nothing of types, so each alias must match the C declaration of its function.
#define BOARDSIM_REAL(type, name)                                                                  \
    type *real_##name() {                                                                          \
        static std::atomic<void *> slot{nullptr};                                                  \
        return next_definition<type>(slot, #name);                                                 \
    }

using open_type = int(const char *, int, ...);
using openat_type = int(int, const char *, int, ...);
using fopen_type = FILE *(const char *, const char *);
using close_type = int(int);
using read_type = ssize_t(int, void *, size_t);
using write_type = ssize_t(int, const void *, size_t);
using ioctl_type = int(int, unsigned long, ...);
using mmap_type = void *(void *, size_t, int, int, int, off64_t);
using fcntl_type = int(int, int, ...);
using sysinfo_type = int(struct sysinfo *);
using clock_gettime_type = int(clockid_t, timespec *);
using setsockopt_type = int(int, int, int, const void *, unsigned);
using getsockopt_type = int(int, int, int, void *, unsigned *);

// The 64-bit forms are used for files, so that large files and offsets work on a 32-bit board as
// well; mmap_type takes off64_t to match mmap64.
BOARDSIM_REAL(open_type, open64)
BOARDSIM_REAL(openat_type, openat64)
BOARDSIM_REAL(fopen_type, fopen64)
BOARDSIM_REAL(close_type, close)
BOARDSIM_REAL(read_type, read)
BOARDSIM_REAL(write_type, write)
BOARDSIM_REAL(ioctl_type, ioctl)
BOARDSIM_REAL(mmap_type, mmap64)
BOARDSIM_REAL(fcntl_type, fcntl64)
BOARDSIM_REAL(sysinfo_type, sysinfo)
BOARDSIM_REAL(clock_gettime_type, clock_gettime)
BOARDSIM_REAL(setsockopt_type, setsockopt)
BOARDSIM_REAL(getsockopt_type, getsockopt)

} // namespace

// The mode is passed every time; the C library uses it only when the flags create a file.
int open(const char *path, int flags, mode_t mode) {
    return real_open64()(path, flags, mode);
}
int openat(int dirfd, const char *path, int flags, mode_t mode) {
    return real_openat64()(dirfd, path, flags, mode);
}
FILE *fopen(const char *path, const char *mode) {
    return real_fopen64()(path, mode);
}
int close(int fd) {
    return real_close()(fd);
}
ssize_t read(int fd, void *buffer, size_t count) {
    return real_read()(fd, buffer, count);
}
ssize_t write(int fd, const void *buffer, size_t count) {
    return real_write()(fd, buffer, count);
}
int ioctl(int fd, unsigned long request, void *argument) {
    return real_ioctl()(fd, request, argument);
}
void *mmap(void *address, size_t length, int protection, int flags, int fd, off64_t offset) {
    return real_mmap64()(address, length, protection, flags, fd, offset);
}
int fcntl(int fd, int command, void *argument) {
    // fcntl64 exists from glibc 2.28 on; older ones only have fcntl.
    static std::atomic<void *> fallback{nullptr};
    auto *function = real_fcntl64();
    if (function == nullptr)
        function = next_definition<fcntl_type>(fallback, "fcntl");
    // Commands that take no argument, such as F_GETFD, ignore the pointer, so callers pass null
    // for them.
    return function(fd, command, argument);
}
// The system's own figures; a program that calls sysinfo gets the simulated ones instead.
int sysinfo(struct sysinfo *info) {
    return real_sysinfo()(info);
}
// Here CLOCK_BOOTTIME is the host's real boot-time clock, not the virtual uptime that the
// interposed clock_gettime gives.
int clock_gettime(clockid_t clock, timespec *time) {
    return real_clock_gettime()(clock, time);
}
int setsockopt(int fd, int level, int name, const void *value, unsigned length) {
    return real_setsockopt()(fd, level, name, value, length);
}
// `length` holds the size of `value` on entry and the size written on return, so it must be set
// before the call.
int getsockopt(int fd, int level, int name, void *value, unsigned *length) {
    return real_getsockopt()(fd, level, name, value, length);
}

} // namespace boardsim::real
