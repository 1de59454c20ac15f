// --rcvbuf and --dscp: their check and the socket options they set.
#include "socket_tuning.h"

#include "board_number.h"
#include "dscp.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

bool resolve_socket_options(const SocketOptions &options, SocketTuning &tuning, FILE *err) {
    tuning = SocketTuning{};
    long value = 0;
    if (options.receive_buffer != nullptr) {
        if (!parse_decimal_in_range(options.receive_buffer, MIN_RECEIVE_BUFFER, MAX_RECEIVE_BUFFER,
                                    value)) {
            fprintf(err, "--rcvbuf %s: give a size in bytes from %ld to %ld\n",
                    options.receive_buffer, MIN_RECEIVE_BUFFER, MAX_RECEIVE_BUFFER);
            return false;
        }
        tuning.receive_buffer = static_cast<int>(value);
    }
    if (options.dscp != nullptr) {
        if (!parse_dscp(options.dscp, tuning.dscp)) {
            fprintf(err, "--dscp %s: give a DSCP from 0 to %ld\n", options.dscp, MAX_DSCP);
            return false;
        }
    }
    return true;
}

int set_receive_buffer(int fd, int bytes, uint16_t port) {
    // Without CAP_NET_ADMIN the force is refused; the plain request is then
    // capped at net.core.rmem_max, which the read-back below reports. A
    // forced size above our own cap gets the cap, and the warning names it.
    const char *failed = nullptr;
    const int forced = bytes < MAX_FORCED_RECEIVE_BUFFER ? bytes : MAX_FORCED_RECEIVE_BUFFER;
    bool capped = false;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &forced, sizeof forced) == 0)
        capped = forced < bytes;
    else if (errno != EPERM)
        failed = "SO_RCVBUFFORCE";
    else if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
        failed = "SO_RCVBUF";
    if (failed != nullptr) {
        const int error = errno;
        fprintf(stderr, "setsockopt(%s) failed: %s\n", failed, strerror(error));
        errno = error;
        return -1;
    }
    int doubled = 0;
    socklen_t length = sizeof doubled;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &doubled, &length) != 0) {
        fprintf(stderr, "getsockopt(SO_RCVBUF) failed: %s\n", strerror(errno));
        return 0; // the buffer is set; only its report is missing
    }
    // The system reports twice the size it grants, the half for its own
    // bookkeeping.
    const int granted = doubled / 2;
    if (granted < bytes && capped)
        fprintf(stderr,
                "Warning: --rcvbuf %d: the system granted only %d bytes on port %u (a forced "
                "buffer is capped at %d bytes, half a second at 1 Gbit/s)\n",
                bytes, granted, static_cast<unsigned>(port), MAX_FORCED_RECEIVE_BUFFER);
    else if (granted < bytes)
        fprintf(stderr,
                "Warning: --rcvbuf %d: the system granted only %d bytes on port %u (raise "
                "net.core.rmem_max, or run with CAP_NET_ADMIN)\n",
                bytes, granted, static_cast<unsigned>(port));
    return 0;
}
