// The C library entry points that the board's programs use on device paths:
// the open family, fopen, close, read, write, ioctl, fcntl and mmap. Calls on
// a simulated device go to its model; everything else goes on to the next
// definition (the C library, or a sanitizer runtime in front of it)
// unchanged, with errno left as that call set it.
#include "interpose/device_registry.h"
#include "interpose/real_libc.h"
#include "state/faults.h"
#include "state/state_dir.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace boardsim;

namespace {

using open_type = int(const char *, int, ...);
using openat_type = int(int, const char *, int, ...);
using open_chk_type = int(const char *, int);
using openat_chk_type = int(int, const char *, int);
using fopen_type = FILE *(const char *, const char *);
using ioctl_type = int(int, unsigned long, ...);
using fcntl_type = int(int, int, ...);
using mmap_type = void *(void *, size_t, int, int, int, off_t);
using mmap64_type = void *(void *, size_t, int, int, int, off64_t);
using read_chk_type = ssize_t(int, void *, size_t, size_t);

// Whether the caller of an open had to pass a mode. O_TMPFILE is compared as a whole because it
// contains the O_DIRECTORY bit: a plain directory open must not count as having a mode.
bool needs_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

constexpr const char *DSPMMU_PATH = "/proc/driver/dspmmu";

// The proc file of the board driver lives in the state directory. Returns the
// path to open instead, or null when `path` is something else.
const char *redirect_proc_path(const char *path, std::string &storage) {
    if (path == nullptr || strcmp(path, DSPMMU_PATH) != 0)
        return nullptr;
    // The caller owns the string that the returned pointer looks into, so it must outlive the use
    // of the path. When state_path gives an empty string, the path is not redirected and the open
    // goes on under its own name.
    storage = state_path(DSPMMU_TEXT);
    return storage.empty() ? nullptr : storage.c_str();
}

// Writes through real::write, so that the message does not pass through the write defined below
// and its device lookup.
void say_on_stderr(const std::string &line) {
    (void)!real::write(2, line.data(), line.size());
}

// Without a state directory there is no board to answer: say so once, as the
// bare "No such file or directory" of the open gives no hint.
void report_missing_state_dir(const char *path) {
    static std::atomic<bool> reported{false};
    // The exchange lets exactly one caller through, even when several threads get here together.
    if (reported.exchange(true))
        return;
    const int saved_errno = errno;
    say_on_stderr(std::string("boardsim: ") + STATE_DIR_VARIABLE + " is not set, so " + path +
                  " is not simulated (run the program through boardsim, or set " +
                  STATE_DIR_VARIABLE + " to a state directory)\n");
    errno = saved_errno;
}

// Opens a device or the proc file; returns false when `path` is neither.
bool open_simulated(const char *path, int flags, int &result) {
    // Device paths are tried first. A path that a model handles is answered here even when the
    // open fails, so it never falls through to a real device of the same name.
    if (DeviceModel *model = model_for_path(path)) {
        if (state_path("").empty()) {
            report_missing_state_dir(path);
            errno = ENOENT; // no board here
            result = -1;
            return true;
        }
        result = model->open_device(path, flags);
        // Only a successful open is recorded. The registry keys on the backing file's inode, so a
        // duplicate of the descriptor leads to the same model.
        if (result >= 0)
            remember_device(result, model);
        return true;
    }
    std::string storage;
    if (const char *state_file = redirect_proc_path(path, storage)) {
        // The same fault point is used by fopen_common, so opens through either route advance one
        // call count.
        if (const int error = fault_for("dspmmu.open")) {
            errno = error;
            result = -1;
        } else {
            // Only the access mode and O_CLOEXEC are kept: O_RDWR | O_CREAT | O_TRUNC arrives as
            // O_RDWR, so a program can neither create nor truncate the state file by its open
            // flags. With no creation, the mode is 0.
            result = open_state_file(state_file, flags & (O_ACCMODE | O_CLOEXEC), 0);
        }
        return true;
    }
    return false;
}

// Shared by open and open64. Each passes the next definition of its own name, since on a 32-bit
// system the two differ in their handling of large files.
int open_common(open_type *next, const char *path, int flags, mode_t mode) {
    int result;
    if (open_simulated(path, flags, result))
        return result;
    return next(path, flags, mode);
}

int openat_common(openat_type *next, int dirfd, const char *path, int flags, mode_t mode) {
    int result;
    // An absolute path makes openat ignore dirfd, so it can be matched just as in open. A relative
    // path goes on together with its dirfd.
    if (path != nullptr && path[0] == '/' && open_simulated(path, flags, result))
        return result;
    return next(dirfd, path, flags, mode);
}

// Redirects the proc file only; any other path goes on to the next definition. The stream form
// needs its own branch because a failure is reported as a null pointer instead of -1.
FILE *fopen_common(fopen_type *next, const char *path, const char *mode) {
    std::string storage;
    if (const char *state_file = redirect_proc_path(path, storage)) {
        if (const int error = fault_for("dspmmu.open")) {
            errno = error;
            return nullptr;
        }
        return open_state_stream(state_file, mode);
    }
    return next(path, mode);
}

// A model gets the request at once; the descriptor check below is only for descriptors that no
// model owns.
int ioctl_common(ioctl_type *next, int fd, unsigned long request, void *argument) {
    if (DeviceModel *model = model_for_fd(fd))
        return model->ioctl(fd, request, argument);
    // The kernel looks at the descriptor before the request; qemu-arm answers
    // a request it does not know with ENOSYS whatever the descriptor.
    const int saved_errno = errno;
    if (fd < 0 || real::fcntl(fd, F_GETFD, nullptr) < 0) {
        errno = EBADF;
        return -1;
    }
    // Undoes whatever the check did to errno, so that the next definition starts from the caller's
    // value.
    errno = saved_errno;
    return next(fd, request, argument);
}

int fcntl_common(fcntl_type *next, int fd, int command, void *argument) {
    if (DeviceModel *model = model_for_fd(fd))
        return model->fcntl(fd, command, argument);
    return next(fd, command, argument);
}

} // namespace

// Declares `mode` in the entry point and reads it from the variable arguments only if the flags
// call for one, as reading an argument that was not passed is undefined. It is a macro because
// va_start has to stand in the variadic function itself; otherwise `mode` stays 0.
#define MODE_ARGUMENT(flags)                                                                       \
    mode_t mode = 0;                                                                               \
    if (needs_mode(flags)) {                                                                       \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        mode = va_arg(arguments, mode_t);                                                          \
        va_end(arguments);                                                                         \
    }

// Takes the third argument as a pointer, whatever the request or command. An integer such as the
// flags of F_SETFD travels in the pointer's bits and is handed on in that form.
#define POINTER_ARGUMENT(last)                                                                     \
    va_list arguments;                                                                             \
    va_start(arguments, last);                                                                     \
    void *argument = va_arg(arguments, void *);                                                    \
    va_end(arguments);

extern "C" {

int open(const char *path, int flags, ...) {
    MODE_ARGUMENT(flags)
    return open_common(NEXT_DEFINITION(open_type, "open"), path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    MODE_ARGUMENT(flags)
    return open_common(NEXT_DEFINITION(open_type, "open64"), path, flags, mode);
}

// The fortified form of open, for calls without a mode. Having no mode to pass, it does its own
// dispatch instead of using open_common; the C library's check of the flags applies only to paths
// that go on.
int __open_2(const char *path, int flags) {
    int result;
    if (open_simulated(path, flags, result))
        return result;
    return NEXT_DEFINITION(open_chk_type, "__open_2")(path, flags);
}

int __open64_2(const char *path, int flags) {
    int result;
    if (open_simulated(path, flags, result))
        return result;
    return NEXT_DEFINITION(open_chk_type, "__open64_2")(path, flags);
}

int openat(int dirfd, const char *path, int flags, ...) {
    MODE_ARGUMENT(flags)
    return openat_common(NEXT_DEFINITION(openat_type, "openat"), dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    MODE_ARGUMENT(flags)
    return openat_common(NEXT_DEFINITION(openat_type, "openat64"), dirfd, path, flags, mode);
}

// The fortified openat, with the same absolute-path rule as openat_common.
int __openat_2(int dirfd, const char *path, int flags) {
    int result;
    if (path != nullptr && path[0] == '/' && open_simulated(path, flags, result))
        return result;
    return NEXT_DEFINITION(openat_chk_type, "__openat_2")(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char *path, int flags) {
    int result;
    if (path != nullptr && path[0] == '/' && open_simulated(path, flags, result))
        return result;
    return NEXT_DEFINITION(openat_chk_type, "__openat64_2")(dirfd, path, flags);
}

FILE *fopen(const char *path, const char *mode) {
    return fopen_common(NEXT_DEFINITION(fopen_type, "fopen"), path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
    return fopen_common(NEXT_DEFINITION(fopen_type, "fopen64"), path, mode);
}

// The model is told while the descriptor is still open, and then the descriptor is closed in
// either case: it is a real one, on the device's backing file.
int close(int fd) {
    if (DeviceModel *model = model_for_fd(fd))
        model->before_close(fd);
    return NEXT_DEFINITION(int(int), "close")(fd);
}

// Until a first device is recorded, model_for_fd returns null without a stat, so ordinary reads
// cost little more than a lock.
ssize_t read(int fd, void *buffer, size_t count) {
    if (DeviceModel *model = model_for_fd(fd))
        return model->read(fd, buffer, count);
    return NEXT_DEFINITION(ssize_t(int, void *, size_t), "read")(fd, buffer, count);
}

ssize_t __read_chk(int fd, void *buffer, size_t count, size_t buffer_size) {
    // Only a read that fits the buffer goes to the model. With count 16 and buffer_size 8, even a
    // device read goes on to the C library's __read_chk, which ends the program.
    if (DeviceModel *model = model_for_fd(fd); model != nullptr && count <= buffer_size)
        return model->read(fd, buffer, count);
    return NEXT_DEFINITION(read_chk_type, "__read_chk")(fd, buffer, count, buffer_size);
}

ssize_t write(int fd, const void *buffer, size_t count) {
    if (DeviceModel *model = model_for_fd(fd))
        return model->write(fd, buffer, count);
    return NEXT_DEFINITION(ssize_t(int, const void *, size_t), "write")(fd, buffer, count);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
    POINTER_ARGUMENT(request)
    return ioctl_common(NEXT_DEFINITION(ioctl_type, "ioctl"), fd, request, argument);
}

// The 32-bit board's programs built with 64-bit time call these forms.
int __ioctl_time64(int fd, unsigned long request, ...) {
    POINTER_ARGUMENT(request)
    auto *next = NEXT_DEFINITION(ioctl_type, "__ioctl_time64");
    // A C library without the 64-bit time form gives null here, and the plain ioctl takes the
    // call. The model lookup is the same either way.
    return ioctl_common(next != nullptr ? next : NEXT_DEFINITION(ioctl_type, "ioctl"), fd, request,
                        argument);
}

int fcntl(int fd, int command, ...) {
    POINTER_ARGUMENT(command)
    return fcntl_common(NEXT_DEFINITION(fcntl_type, "fcntl"), fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
    POINTER_ARGUMENT(command)
    auto *next = NEXT_DEFINITION(fcntl_type, "fcntl64");
    // Falls back to fcntl when the C library has no fcntl64 of its own.
    return fcntl_common(next != nullptr ? next : NEXT_DEFINITION(fcntl_type, "fcntl"), fd, command,
                        argument);
}

int __fcntl_time64(int fd, int command, ...) {
    POINTER_ARGUMENT(command)
    auto *next = NEXT_DEFINITION(fcntl_type, "__fcntl_time64");
    return fcntl_common(next != nullptr ? next : NEXT_DEFINITION(fcntl_type, "fcntl"), fd, command,
                        argument);
}

void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
    // An anonymous mapping passes fd -1, which matches no device, so it goes on to the next
    // definition.
    if (DeviceModel *model = model_for_fd(fd))
        return model->mmap(address, length, protection, flags, fd, offset);
    return NEXT_DEFINITION(mmap_type, "mmap")(address, length, protection, flags, fd, offset);
}

// Kept apart from mmap because off_t may be narrower than off64_t on a 32-bit system: each goes on
// to the definition that takes its own offset type. A model gets both through one method.
void *mmap64(void *address, size_t length, int protection, int flags, int fd,
             off64_t offset) noexcept {
    if (DeviceModel *model = model_for_fd(fd))
        return model->mmap(address, length, protection, flags, fd, offset);
    return NEXT_DEFINITION(mmap64_type, "mmap64")(address, length, protection, flags, fd, offset);
}

} // extern "C"
