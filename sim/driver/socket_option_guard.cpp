// Saving, setting and giving back one socket option.
#include "driver/socket_option_guard.h"

#include "interpose/real_libc.h"

#include <sys/socket.h>

namespace boardsim {
namespace {

// The value of option `name` as it would be set again; false when it cannot
// be read.
bool read_option(int fd, int name, int &value) {
    const bool buffer = name == SO_RCVBUFFORCE || name == SO_RCVBUF;
    socklen_t length = sizeof value;
    if (real::getsockopt(fd, SOL_SOCKET, buffer ? SO_RCVBUF : name, &value, &length) != 0)
        return false;
    if (buffer)
        value /= 2;
    return true;
}

} // namespace

void SocketOptionGuard::set(int fd, int name, int value) {
    apply(fd, name, value, false);
}

void SocketOptionGuard::raise(int fd, int name, int value) {
    apply(fd, name, value, true);
}

void SocketOptionGuard::apply(int fd, int name, int value, bool raise_only) {
    give_back();
    int current = 0;
    const bool known = read_option(fd, name, current);
    if (known && (current == value || (raise_only && current > value)))
        return;
    (void)real::setsockopt(fd, SOL_SOCKET, name, &value, sizeof value);
    if (known) {
        fd_ = fd;
        name_ = name;
        saved_ = current;
    }
}

void SocketOptionGuard::give_back() {
    if (fd_ < 0)
        return;
    (void)real::setsockopt(fd_, SOL_SOCKET, name_, &saved_, sizeof saved_);
    fd_ = -1;
}

} // namespace boardsim
