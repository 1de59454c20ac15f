// The socket calls whose failures the programs must handle: socket creation,
// the options that the board's programs set, and the receives, each of which
// fails on demand (BOARDSIM_FAULTS); a forced receive buffer is applied as
// far as the system lets an ordinary user. A poll sees a socket whose
// receives fail from now on as ready, as a real socket with an error pending
// is; a fault of one call only fires once that call comes.
#include "interpose/real_libc.h"
#include "state/faults.h"

#include <atomic>
#include <cerrno>
#include <poll.h>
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

bool is_udp_socket(int fd) {
    int type = 0, domain = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM)
        return false;
    length = sizeof domain;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_INET;
}

// With a lasting receive fault due, the UDP sockets polled for input are
// ready at once (the receive then fails); 0 when there is none to mark.
int mark_failing_receives(pollfd *fds, nfds_t count) {
    if (lasting_fault_for("socket.recv") == 0)
        return 0;
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i)
        if (fds[i].fd >= 0 && (fds[i].events & POLLIN) != 0 && is_udp_socket(fds[i].fd))
            ++ready;
    if (ready == 0)
        return 0;
    for (nfds_t i = 0; i < count; ++i)
        fds[i].revents = fds[i].fd >= 0 && (fds[i].events & POLLIN) != 0 && is_udp_socket(fds[i].fd)
                             ? static_cast<short>(POLLIN | POLLERR)
                             : 0;
    return ready;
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

using poll_type = int(pollfd *, nfds_t, int);
using poll_chk_type = int(pollfd *, nfds_t, int, size_t);

int poll(pollfd *fds, nfds_t count, int timeout) {
    if (const int ready = mark_failing_receives(fds, count))
        return ready;
    return NEXT_DEFINITION(poll_type, "poll")(fds, count, timeout);
}

// The form a fortified build calls.
int __poll_chk(pollfd *fds, nfds_t count, int timeout, size_t fds_length) {
    if (const int ready = mark_failing_receives(fds, count))
        return ready;
    return NEXT_DEFINITION(poll_chk_type, "__poll_chk")(fds, count, timeout, fds_length);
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
