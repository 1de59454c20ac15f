// The socket calls whose failures the programs must handle: socket creation,
// the options that the board's programs set, and the receives, each of which
// fails on demand (BOARDSIM_FAULTS); a forced receive buffer is applied as
// far as the system lets an ordinary user.
#include "interpose/real_libc.h"
#include "state/faults.h"

#include <atomic>
#include <cerrno>
#include <sys/socket.h>
#include <time.h>

using namespace boardsim;

namespace {

using setsockopt_type = int(int, int, int, const void *, socklen_t);
using socket_type = int(int, int, int);
using recv_type = ssize_t(int, void *, size_t, int);
using recv_chk_type = ssize_t(int, void *, size_t, size_t, int);
// The time-out's type differs between the two names; it is passed on as it is.
using recvmmsg_type = int(int, mmsghdr *, unsigned, int, void *);

int receive_fault() {
    return fault_for("socket.recv");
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

extern "C" {

int setsockopt(int fd, int level, int name, const void *value, socklen_t length) noexcept {
    return setsockopt_common(NEXT_DEFINITION(setsockopt_type, "setsockopt"), fd, level, name, value,
                             length);
}

// The form that the 32-bit board's programs built with 64-bit time call.
int __setsockopt64(int fd, int level, int name, const void *value, socklen_t length) {
    auto *next = NEXT_DEFINITION(setsockopt_type, "__setsockopt64");
    return setsockopt_common(next != nullptr ? next
                                             : NEXT_DEFINITION(setsockopt_type, "setsockopt"),
                             fd, level, name, value, length);
}

int socket(int domain, int type, int protocol) noexcept {
    if (domain == AF_INET && (type & 0xF) == SOCK_DGRAM) {
        if (const int error = fault_for("socket.create")) {
            errno = error;
            return -1;
        }
    }
    return NEXT_DEFINITION(socket_type, "socket")(domain, type, protocol);
}

ssize_t recv(int fd, void *buffer, size_t length, int flags) {
    if (const int error = receive_fault()) {
        errno = error;
        return -1;
    }
    return NEXT_DEFINITION(recv_type, "recv")(fd, buffer, length, flags);
}

ssize_t __recv_chk(int fd, void *buffer, size_t length, size_t buffer_size, int flags) {
    if (const int error = receive_fault()) {
        errno = error;
        return -1;
    }
    return NEXT_DEFINITION(recv_chk_type, "__recv_chk")(fd, buffer, length, buffer_size, flags);
}

// The batched receive fails as the plain one does (one fault per call).
int recvmmsg(int fd, mmsghdr *messages, unsigned count, int flags, timespec *timeout) {
    if (const int error = receive_fault()) {
        errno = error;
        return -1;
    }
    return NEXT_DEFINITION(recvmmsg_type, "recvmmsg")(fd, messages, count, flags, timeout);
}

// The form that the 32-bit board's programs built with 64-bit time call.
int __recvmmsg64(int fd, mmsghdr *messages, unsigned count, int flags, void *timeout) {
    if (const int error = receive_fault()) {
        errno = error;
        return -1;
    }
    auto *next = NEXT_DEFINITION(recvmmsg_type, "__recvmmsg64");
    return (next != nullptr ? next : NEXT_DEFINITION(recvmmsg_type, "recvmmsg"))(
        fd, messages, count, flags, timeout);
}

} // extern "C"
