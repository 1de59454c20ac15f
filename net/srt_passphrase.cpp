// The passphrase file's checks: a regular file, only its owner's, and 10 to
// 79 characters.
#include "srt_passphrase.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file's text up to `size` bytes; -1 on a read error.
ssize_t read_all(int fd, char *into, size_t size) {
    size_t length = 0;
    while (length < size) {
        const ssize_t got = read(fd, into + length, size - length);
        // A signal before any data is no failure; the read is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        length += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(length);
}

} // namespace

bool read_srt_passphrase(const char *path, SrtPassphrase &passphrase, FILE *err) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the fstat
    // then refuses.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        fprintf(err, "--srt-passphrase-file %s: %s\n", path, strerror(errno));
        return false;
    }
    struct stat status {};
    // Asked of the open descriptor, not the path, so the checks hold for the very file that is
    // read.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        fprintf(err, "--srt-passphrase-file %s: not a regular file\n", path);
        close(fd);
        return false;
    }
    // Any group or other bit refuses: 0640 fails, 0600 and 0400 pass.
    if ((status.st_mode & 077) != 0) {
        fprintf(err,
                "--srt-passphrase-file %s: permissions %04o are too open: the passphrase must be "
                "readable by its owner only (chmod 600)\n",
                path, static_cast<unsigned>(status.st_mode & 07777));
        close(fd);
        return false;
    }
    // Up to 82 bytes are read, so that an over-long file still shows: less a line end of two
    // bytes, 80 remain, above the 79 allowed.
    char text[SRT_PASSPHRASE_MAX + 4] = {};
    const ssize_t got = read_all(fd, text, sizeof text - 1);
    // close may change errno.
    const int read_error = errno;
    close(fd);
    if (got < 0) {
        fprintf(err, "--srt-passphrase-file %s: %s\n", path, strerror(read_error));
        return false;
    }
    auto length = static_cast<size_t>(got);
    if (length > 0 && text[length - 1] == '\n')
        --length;
    if (length > 0 && text[length - 1] == '\r')
        --length;
    text[length] = '\0';
    // An inner NUL would silently shorten the passphrase; an inner newline means a second line.
    if (length < SRT_PASSPHRASE_MIN || length > SRT_PASSPHRASE_MAX ||
        memchr(text, '\0', length) != nullptr || memchr(text, '\n', length) != nullptr) {
        fprintf(err,
                "--srt-passphrase-file %s: the passphrase is one line of %d to %d characters\n",
                path, SRT_PASSPHRASE_MIN, SRT_PASSPHRASE_MAX);
        return false;
    }
    // The caller's passphrase is written only here, after every check, with its terminator.
    memcpy(passphrase.text, text, length + 1);
    return true;
}
