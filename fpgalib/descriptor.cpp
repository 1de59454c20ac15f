// The library's one way of opening a descriptor (see descriptor.h).
#include "descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fpgalib {

namespace {
constexpr int FIRST_FREE_DESCRIPTOR = 3; // above standard input, output and error
} // namespace

int open_descriptor(const char *path, int flags) {
    const int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0 || fd >= FIRST_FREE_DESCRIPTOR)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, FIRST_FREE_DESCRIPTOR);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

FILE *open_stream_for_reading(const char *path) {
    const int fd = open_descriptor(path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, "r");
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

} // namespace fpgalib
