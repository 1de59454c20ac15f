// The C library entry points that the board's programs use on device paths.
// Calls on a simulated device go to its model; everything else goes on to the
// next definition (the C library, or a sanitizer runtime in front of it)
// unchanged, with errno left as that call set it.
#include "interpose/real_libc.h"
#include "models/device_model.h"
#include "state/faults.h"
#include "state/state_dir.h"
#include "state/syslog_capture.h"
#include "state/virtual_uptime.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

using namespace boardsim;

namespace {

// The next definition of an exported name, resolved on first use.
#define NEXT(type, name)                                                                           \
    ([]() {                                                                                        \
        static std::atomic<void *> slot{nullptr};                                                  \
        return real::next_definition<type>(slot, name);                                            \
    }())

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
using setsockopt_type = int(int, int, int, const void *, socklen_t);
using socket_type = int(int, int, int);
using recv_type = ssize_t(int, void *, size_t, int);
using recv_chk_type = ssize_t(int, void *, size_t, size_t, int);
// The time-out's type differs between the two names; it is passed on as it is.
using recvmmsg_type = int(int, mmsghdr *, unsigned, int, void *);
using clock_gettime_type = int(clockid_t, timespec *);

// struct __timespec64 of a 32-bit C library: 64-bit seconds, then the
// nanoseconds in a long padded to 8 bytes.
struct Timespec64 {
    int64_t tv_sec;
    long tv_nsec;
};
using clock_gettime64_type = int(clockid_t, Timespec64 *);

// A receive fails only when a fault is asked for; the common case stays a
// single environment lookup.
int receive_fault() {
    if (getenv(FAULTS_VARIABLE) == nullptr)
        return 0;
    return fault_for("socket.recv");
}

bool needs_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

constexpr const char *DSPMMU_PATH = "/proc/driver/dspmmu";

// The proc file of the board driver lives in the state directory. Returns the
// path to open instead, or null when `path` is something else.
const char *redirect_proc_path(const char *path, std::string &storage) {
    if (path == nullptr || strcmp(path, DSPMMU_PATH) != 0)
        return nullptr;
    storage = state_path(DSPMMU_TEXT);
    return storage.empty() ? nullptr : storage.c_str();
}

void say_on_stderr(const std::string &line) {
    (void)!real::write(2, line.data(), line.size());
}

// A fault list the models cannot honour would let the program run as if it
// had none: refuse it before main.
__attribute__((constructor)) void refuse_bad_faults() {
    const char *faults = getenv(FAULTS_VARIABLE);
    std::string complaint;
    if (faults != nullptr && !check_faults(faults, complaint)) {
        say_on_stderr(std::string("boardsim: ") + FAULTS_VARIABLE + ": " + complaint + "\n");
        _exit(2);
    }
}

// The same for a state directory set by hand that others could tamper with.
__attribute__((constructor)) void refuse_unsafe_state_dir() {
    const char *dir = getenv(STATE_DIR_VARIABLE);
    if (dir == nullptr || *dir == '\0')
        return;
    const std::string complaint = refuse_state_dir(dir);
    if (!complaint.empty()) {
        say_on_stderr("boardsim: " + complaint + "\n");
        _exit(2);
    }
}

// Without a state directory there is no board to answer: say so once, as the
// bare "No such file or directory" of the open gives no hint.
void report_missing_state_dir(const char *path) {
    static std::atomic<bool> reported{false};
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
    if (DeviceModel *model = model_for_path(path)) {
        if (state_path("").empty()) {
            report_missing_state_dir(path);
            errno = ENOENT; // no board here
            result = -1;
            return true;
        }
        result = model->open_device(path, flags);
        if (result >= 0)
            remember_device(result, model);
        return true;
    }
    std::string storage;
    if (const char *state_file = redirect_proc_path(path, storage)) {
        if (const int error = fault_for("dspmmu.open")) {
            errno = error;
            result = -1;
        } else {
            result = open_state_file(state_file, flags & (O_ACCMODE | O_CLOEXEC), 0);
        }
        return true;
    }
    return false;
}

int open_common(open_type *next, const char *path, int flags, mode_t mode) {
    int result;
    if (open_simulated(path, flags, result))
        return result;
    return next(path, flags, mode);
}

int openat_common(openat_type *next, int dirfd, const char *path, int flags, mode_t mode) {
    int result;
    if (path != nullptr && path[0] == '/' && open_simulated(path, flags, result))
        return result;
    return next(dirfd, path, flags, mode);
}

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
    errno = saved_errno;
    return next(fd, request, argument);
}

int fcntl_common(fcntl_type *next, int fd, int command, void *argument) {
    if (DeviceModel *model = model_for_fd(fd))
        return model->fcntl(fd, command, argument);
    return next(fd, command, argument);
}

// The board runs its programs as root, where forcing a receive buffer beyond
// the system limit succeeds. For an ordinary user the size is applied as far
// as the system allows, and the call succeeds as it would on the board.
int setsockopt_common(setsockopt_type *next, int fd, int level, int name, const void *value,
                      socklen_t length) {
    if (level == SOL_SOCKET && name == SO_RCVBUFFORCE) {
        if (const int error = fault_for("socket.rcvbufforce")) {
            errno = error;
            return -1;
        }
        const int result = next(fd, level, name, value, length);
        if (result != 0 && errno == EPERM)
            return next(fd, level, SO_RCVBUF, value, length);
        return result;
    }
    if (level == SOL_SOCKET && name == SO_REUSEADDR) {
        if (const int error = fault_for("socket.reuseaddr")) {
            errno = error;
            return -1;
        }
    }
    return next(fd, level, name, value, length);
}

} // namespace

#define MODE_ARGUMENT(flags)                                                                       \
    mode_t mode = 0;                                                                               \
    if (needs_mode(flags)) {                                                                       \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        mode = va_arg(arguments, mode_t);                                                          \
        va_end(arguments);                                                                         \
    }

#define POINTER_ARGUMENT(last)                                                                     \
    va_list arguments;                                                                             \
    va_start(arguments, last);                                                                     \
    void *argument = va_arg(arguments, void *);                                                    \
    va_end(arguments);

extern "C" {

int open(const char *path, int flags, ...) {
    MODE_ARGUMENT(flags)
    return open_common(NEXT(open_type, "open"), path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    MODE_ARGUMENT(flags)
    return open_common(NEXT(open_type, "open64"), path, flags, mode);
}

int __open_2(const char *path, int flags) {
    int result;
    if (open_simulated(path, flags, result))
        return result;
    return NEXT(open_chk_type, "__open_2")(path, flags);
}

int __open64_2(const char *path, int flags) {
    int result;
    if (open_simulated(path, flags, result))
        return result;
    return NEXT(open_chk_type, "__open64_2")(path, flags);
}

int openat(int dirfd, const char *path, int flags, ...) {
    MODE_ARGUMENT(flags)
    return openat_common(NEXT(openat_type, "openat"), dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    MODE_ARGUMENT(flags)
    return openat_common(NEXT(openat_type, "openat64"), dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char *path, int flags) {
    int result;
    if (path != nullptr && path[0] == '/' && open_simulated(path, flags, result))
        return result;
    return NEXT(openat_chk_type, "__openat_2")(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char *path, int flags) {
    int result;
    if (path != nullptr && path[0] == '/' && open_simulated(path, flags, result))
        return result;
    return NEXT(openat_chk_type, "__openat64_2")(dirfd, path, flags);
}

FILE *fopen(const char *path, const char *mode) {
    return fopen_common(NEXT(fopen_type, "fopen"), path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
    return fopen_common(NEXT(fopen_type, "fopen64"), path, mode);
}

int close(int fd) {
    if (DeviceModel *model = model_for_fd(fd))
        model->before_close(fd);
    return NEXT(int(int), "close")(fd);
}

ssize_t read(int fd, void *buffer, size_t count) {
    if (DeviceModel *model = model_for_fd(fd))
        return model->read(fd, buffer, count);
    return NEXT(ssize_t(int, void *, size_t), "read")(fd, buffer, count);
}

ssize_t __read_chk(int fd, void *buffer, size_t count, size_t buffer_size) {
    if (DeviceModel *model = model_for_fd(fd); model != nullptr && count <= buffer_size)
        return model->read(fd, buffer, count);
    return NEXT(read_chk_type, "__read_chk")(fd, buffer, count, buffer_size);
}

ssize_t write(int fd, const void *buffer, size_t count) {
    if (DeviceModel *model = model_for_fd(fd))
        return model->write(fd, buffer, count);
    return NEXT(ssize_t(int, const void *, size_t), "write")(fd, buffer, count);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
    POINTER_ARGUMENT(request)
    return ioctl_common(NEXT(ioctl_type, "ioctl"), fd, request, argument);
}

// The 32-bit board's programs built with 64-bit time call these forms.
int __ioctl_time64(int fd, unsigned long request, ...) {
    POINTER_ARGUMENT(request)
    auto *next = NEXT(ioctl_type, "__ioctl_time64");
    return ioctl_common(next != nullptr ? next : NEXT(ioctl_type, "ioctl"), fd, request, argument);
}

int fcntl(int fd, int command, ...) {
    POINTER_ARGUMENT(command)
    return fcntl_common(NEXT(fcntl_type, "fcntl"), fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
    POINTER_ARGUMENT(command)
    auto *next = NEXT(fcntl_type, "fcntl64");
    return fcntl_common(next != nullptr ? next : NEXT(fcntl_type, "fcntl"), fd, command, argument);
}

int __fcntl_time64(int fd, int command, ...) {
    POINTER_ARGUMENT(command)
    auto *next = NEXT(fcntl_type, "__fcntl_time64");
    return fcntl_common(next != nullptr ? next : NEXT(fcntl_type, "fcntl"), fd, command, argument);
}

void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
    if (DeviceModel *model = model_for_fd(fd))
        return model->mmap(address, length, protection, flags, fd, offset);
    return NEXT(mmap_type, "mmap")(address, length, protection, flags, fd, offset);
}

void *mmap64(void *address, size_t length, int protection, int flags, int fd,
             off64_t offset) noexcept {
    if (DeviceModel *model = model_for_fd(fd))
        return model->mmap(address, length, protection, flags, fd, offset);
    return NEXT(mmap64_type, "mmap64")(address, length, protection, flags, fd, offset);
}

int sysinfo(struct sysinfo *info) noexcept {
    return simulated_sysinfo(info);
}

// Only the boot-time clock is simulated (it gives the uptime); every other
// clock is the system's, untouched.
int clock_gettime(clockid_t clock, timespec *time) noexcept {
    if (clock != CLOCK_BOOTTIME)
        return NEXT(clock_gettime_type, "clock_gettime")(clock, time);
    long long seconds = 0;
    long nanoseconds = 0;
    if (simulated_boot_time(seconds, nanoseconds) != 0)
        return -1;
    time->tv_sec = static_cast<time_t>(seconds);
    time->tv_nsec = nanoseconds;
    return 0;
}

// The form that the 32-bit board's programs built with 64-bit time call.
int __clock_gettime64(clockid_t clock, Timespec64 *time) {
    if (clock != CLOCK_BOOTTIME) {
        auto *next = NEXT(clock_gettime64_type, "__clock_gettime64");
        if (next != nullptr)
            return next(clock, time);
        timespec now{};
        if (NEXT(clock_gettime_type, "clock_gettime")(clock, &now) != 0)
            return -1;
        *time = Timespec64{now.tv_sec, now.tv_nsec};
        return 0;
    }
    long long seconds = 0;
    long nanoseconds = 0;
    if (simulated_boot_time(seconds, nanoseconds) != 0)
        return -1;
    *time = Timespec64{seconds, nanoseconds};
    return 0;
}

int setsockopt(int fd, int level, int name, const void *value, socklen_t length) noexcept {
    return setsockopt_common(NEXT(setsockopt_type, "setsockopt"), fd, level, name, value, length);
}

// The form that the 32-bit board's programs built with 64-bit time call.
int __setsockopt64(int fd, int level, int name, const void *value, socklen_t length) {
    auto *next = NEXT(setsockopt_type, "__setsockopt64");
    return setsockopt_common(next != nullptr ? next : NEXT(setsockopt_type, "setsockopt"), fd,
                             level, name, value, length);
}

int socket(int domain, int type, int protocol) noexcept {
    if (domain == AF_INET && (type & 0xF) == SOCK_DGRAM) {
        if (const int error = fault_for("socket.create")) {
            errno = error;
            return -1;
        }
    }
    return NEXT(socket_type, "socket")(domain, type, protocol);
}

ssize_t recv(int fd, void *buffer, size_t length, int flags) {
    if (const int error = receive_fault()) {
        errno = error;
        return -1;
    }
    return NEXT(recv_type, "recv")(fd, buffer, length, flags);
}

ssize_t __recv_chk(int fd, void *buffer, size_t length, size_t buffer_size, int flags) {
    if (const int error = receive_fault()) {
        errno = error;
        return -1;
    }
    return NEXT(recv_chk_type, "__recv_chk")(fd, buffer, length, buffer_size, flags);
}

// The batched receive fails as the plain one does (one fault per call).
int recvmmsg(int fd, mmsghdr *messages, unsigned count, int flags, timespec *timeout) {
    if (const int error = receive_fault()) {
        errno = error;
        return -1;
    }
    return NEXT(recvmmsg_type, "recvmmsg")(fd, messages, count, flags, timeout);
}

// The form that the 32-bit board's programs built with 64-bit time call.
int __recvmmsg64(int fd, mmsghdr *messages, unsigned count, int flags, void *timeout) {
    if (const int error = receive_fault()) {
        errno = error;
        return -1;
    }
    auto *next = NEXT(recvmmsg_type, "__recvmmsg64");
    return (next != nullptr ? next : NEXT(recvmmsg_type, "recvmmsg"))(fd, messages, count, flags,
                                                                      timeout);
}

void openlog(const char *ident, int option, int) {
    note_openlog(ident, option);
}

int setlogmask(int mask) noexcept {
    return note_logmask(mask);
}

void syslog(int priority, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    capture_syslog(priority, format, arguments);
    va_end(arguments);
}

void vsyslog(int priority, const char *format, va_list arguments) {
    capture_syslog(priority, format, arguments);
}

void __syslog_chk(int priority, int, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    capture_syslog(priority, format, arguments);
    va_end(arguments);
}

void __vsyslog_chk(int priority, int, const char *format, va_list arguments) {
    capture_syslog(priority, format, arguments);
}

} // extern "C"
