// The TS DMA driver's requests that the input and the monitor device share.
#include "models/tsdma_model.h"

#include "state/faults.h"
#include "state/state_dir.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace boardsim {

// Answers the ioctls common to both devices and leaves the socket hand-over to the derived class.
// ioctl() logs most requests, consults a fault point named after the device, and only then acts on
// the channel, so an injected failure leaves the channel's state alone. The hand-over code differs
// per device and is routed to set_socket(), for which check_hand_over() does the shared logging,
// stopping and validation.
bool TsdmaModel::handles_path(const char *path) const {
    return strcmp(path, path_) == 0;
}

int TsdmaModel::fault(const char *what) const {
    return fault_for(name_, what);
}

void TsdmaModel::log_event(const std::string &text) const {
    append_line(EVENTS_LOG, std::string(name_) + " " + text);
}

int TsdmaModel::fail(int error) {
    errno = error;
    return -1;
}

namespace {

// Gives "7>peer:port" for a connected IPv4 socket, "7@port" with the local port for an unconnected
// one, and the bare number for anything else. A negative descriptor is shown as "-1".
std::string describe_socket(int fd) {
    if (fd < 0)
        return "-1";
    char text[64];
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
        address.sin_family == AF_INET) {
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
        snprintf(text, sizeof text, "%d>%s:%u", fd, dotted, ntohs(address.sin_port));
        return text;
    }
    // getpeername may have changed the length, which getsockname reads as the buffer size.
    length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
        address.sin_family == AF_INET)
        snprintf(text, sizeof text, "%d@%u", fd, ntohs(address.sin_port));
    else
        snprintf(text, sizeof text, "%d", fd);
    return text;
}

// Tests the socket type, not the address family. A closed descriptor or a plain file makes
// getsockopt fail and so gives false.
bool is_udp_socket(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

} // namespace

std::string TsdmaModel::describe_sockets(int media, const int32_t (&fec)[2]) {
    return " media=" + describe_socket(media) + " fec1=" + describe_socket(fec[0]) +
           " fec2=" + describe_socket(fec[1]);
}

// Returns an errno value or 0, without setting errno. The media socket is mandatory, while -1
// marks an absent FEC socket: media 5 with {-1, -1} passes if 5 is a datagram socket, but {-2, -1}
// gives EBADF.
int TsdmaModel::check_sockets(int media, const int32_t (&fec)[2]) {
    if (!is_udp_socket(media))
        return EBADF;
    for (const int socket : fec)
        if (socket != -1 && !is_udp_socket(socket))
            return EBADF;
    return 0;
}

// Has three outcomes: 0 lets the hand-over go ahead, a positive value is the errno to refuse it
// with, and -1 means that a disable request was carried out and nothing is left to start.
int TsdmaModel::check_hand_over(const HandOver &request, const std::string &details) {
    // Logged before any check, so refused requests show up as well.
    log_event("SET_SOCKET enable=" + std::to_string(request.enable) +
              " rtp=" + std::to_string(request.rtp) + " source=" + std::to_string(request.source) +
              details + describe_sockets(request.media_socket, request.fec_sockets));
    if (const int error = fault("set_socket"))
        return error;
    // Handled before the socket checks, so a disable request need not carry valid descriptors.
    if (request.enable == 0) {
        channel_.stop();
        return -1;
    }
    // A running channel is not replaced; it has to be disabled before new sockets are accepted.
    if (channel_.running())
        return EBUSY;
    return check_sockets(request.media_socket, request.fec_sockets);
}

// The descriptor is ignored because the state belongs to the device, so all its opens see the same
// channel and statistics.
int TsdmaModel::ioctl(int, unsigned long request, void *argument) {
    const unsigned code = request_code(request);
    char text[96];
    switch (code) {
    case TSDMA_SET_CRCMODE: {
        if (argument == nullptr)
            return fail(EFAULT);
        int32_t mode;
        memcpy(&mode, argument, sizeof mode);
        snprintf(text, sizeof text, "SET_CRCMODE mode=%d", mode);
        log_event(text);
        if (const int error = fault("crcmode"))
            return fail(error);
        return 0;
    }
    case TSDMA_CLEAR_CHANNEL_STATS:
        log_event("CLEAR_CHANNEL_STATS");
        if (const int error = fault("clear_channel_stats"))
            return fail(error);
        // Reached only without a fault, so a failed request keeps the counters.
        channel_.clear_channel_stats();
        return 0;
    case TSDMA_CLEAR_GLOBAL_STATS:
        log_event("CLEAR_GLOBAL_STATS");
        if (const int error = fault("clear_global_stats"))
            return fail(error);
        return 0;
    case TSDMA_GET_STATS: {
        if (argument == nullptr)
            return fail(EFAULT);
        if (const int error = fault("get_stats"))
            return fail(error);
        // Zeroed first, so no stray stack bytes reach the caller in fields left unset.
        TsdmaGlobalStats stats{};
        channel_.read_global_stats(stats);
        memcpy(argument, &stats, sizeof stats);
        return 0;
    }
    case TSDMA_GET_CHANNEL_STATS: {
        if (argument == nullptr)
            return fail(EFAULT);
        if (const int error = fault("get_channel_stats"))
            return fail(error);
        TsdmaChannelStats stats{};
        channel_.read_channel_stats(stats);
        memcpy(argument, &stats, sizeof stats);
        return 0;
    }
    default:
        // The code is a member set per device, not a constant, so it cannot be a case label.
        if (code == set_socket_code_) {
            if (argument == nullptr)
                return fail(EFAULT);
            return set_socket(argument);
        }
        snprintf(text, sizeof text, "UNKNOWN code=0x%08x", code);
        log_event(text);
        return fail(ENOTTY);
    }
}

} // namespace boardsim
