// The receive seam's system calls: recvmmsg on each path's socket (one
// datagram, or what waits, per call), poll over two paths, the device write
// and the clock.
#include "system_receive_io.h"

#include "clock.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

struct SystemReceiveIo::Receiver {
    int fd = -1;
    uint8_t buffers[BATCH][MAX_CAPACITY];
    sockaddr_in senders[BATCH];
    iovec vectors[BATCH];
    mmsghdr headers[BATCH];
    alignas(cmsghdr) uint8_t controls[BATCH][CMSG_SPACE(sizeof(timespec))];

    // Sets up the first `most` headers for datagrams of `capacity` bytes.
    void prepare(unsigned most, int capacity, bool stamping) {
        for (unsigned i = 0; i < most; ++i) {
            vectors[i] = {buffers[i], static_cast<size_t>(capacity)};
            headers[i] = {};
            msghdr &message = headers[i].msg_hdr;
            message.msg_iov = &vectors[i];
            message.msg_iovlen = 1;
            message.msg_name = &senders[i];
            message.msg_namelen = sizeof senders[i];
            if (stamping) {
                message.msg_control = controls[i];
                message.msg_controllen = sizeof controls[i];
            }
        }
    }
};

SystemReceiveIo::SystemReceiveIo(std::span<const int> sockets,
                                 std::span<GroupMembership> memberships, int device,
                                 bool stamp_arrivals, FILE *meter_out)
    : receivers_(std::make_unique<Receiver[]>(sockets.size())), memberships_(memberships),
      device_(device), stamping_(stamp_arrivals), meter_(meter_out) {
    const int on = 1;
    for (size_t path = 0; path < sockets.size(); ++path) {
        receivers_[path].fd = sockets[path];
        // The window of two paths counts from when a copy came, not from
        // when a loaded board got round to it.
        if (stamping_)
            setsockopt(sockets[path], SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        if (memberships_[path].watching()) {
            // While datagrams come the membership is fine; only a silence
            // asks whether the interface has gone and come back.
            timeval wake{};
            wake.tv_sec = GroupMembership::CHECK_EVERY_MS / 1000;
            setsockopt(sockets[path], SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
        }
    }
}

SystemReceiveIo::~SystemReceiveIo() = default;

bool SystemReceiveIo::watching() const {
    return std::any_of(memberships_.begin(), memberships_.end(),
                       [](const GroupMembership &m) { return m.watching(); });
}

void SystemReceiveIo::keep_membership(GroupMembership &membership) {
    if (membership.watching())
        membership.keep(::monotonic_ns() / 1000000, console_);
}

// MSG_TRUNC makes each receive tell the datagram's whole length, so a cut one
// is known. With the wake-up time-out a signal is not restarted for us: as
// without it, the receive goes on waiting for the next datagram.
int SystemReceiveIo::receive_waiting(Receiver &receiver, GroupMembership &membership,
                                     unsigned most) {
    const int flags = MSG_TRUNC | (most > 1 ? MSG_WAITFORONE : 0);
    int got;
    while ((got = recvmmsg(receiver.fd, receiver.headers, most, flags, nullptr)) < 0) {
        if (!membership.watching() || (errno != EAGAIN && errno != EINTR))
            return -1;
        keep_membership(membership);
    }
    return got;
}

int SystemReceiveIo::receive(int path, int capacity, bool wait, std::span<Datagram> batch,
                             int &count) {
    count = 0;
    Receiver &receiver = receivers_[path];
    GroupMembership &membership = memberships_[path];
    const unsigned most = std::min<unsigned>(static_cast<unsigned>(batch.size()), BATCH);
    receiver.prepare(most, capacity, stamping_);
    int got;
    if (wait) {
        got = receive_waiting(receiver, membership, most);
    } else {
        keep_membership(membership);
        got = recvmmsg(receiver.fd, receiver.headers, most, MSG_TRUNC | MSG_DONTWAIT, nullptr);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
    }
    if (got < 0)
        return errno;
    const int64_t now = stamping_ ? ::monotonic_ns() : 0;
    const int64_t realtime_ahead = stamping_ ? realtime_ahead_ns() : 0;
    for (int i = 0; i < got; ++i) {
        const mmsghdr &header = receiver.headers[i];
        const auto whole = static_cast<int>(header.msg_len);
        Datagram &datagram = batch[static_cast<size_t>(i)];
        datagram = Datagram{};
        datagram.bytes = receiver.buffers[i];
        datagram.truncated = whole > capacity || (header.msg_hdr.msg_flags & MSG_TRUNC) != 0;
        datagram.length = std::min(whole, capacity);
        datagram.sender = receiver.senders[i];
        if (stamping_) {
            const int64_t arrival = arrival_monotonic_ns(header.msg_hdr, realtime_ahead);
            datagram.arrival_ns = arrival < 0 ? -1 : std::min(arrival, now);
        }
    }
    count = got;
    return 0;
}

int SystemReceiveIo::wait_for_any(int paths, int64_t deadline_ns, bool (&ready)[MAX_PATHS]) {
    pollfd waiting[MAX_PATHS];
    for (int path = 0; path < paths; ++path)
        waiting[path] = {receivers_[path].fd, POLLIN, 0};
    int timeout = -1;
    if (deadline_ns != INT64_MAX)
        timeout = static_cast<int>(
            std::max<int64_t>(0, (deadline_ns - ::monotonic_ns() + 999999) / 1000000));
    if (watching() && (timeout < 0 || timeout > GroupMembership::CHECK_EVERY_MS))
        timeout = static_cast<int>(GroupMembership::CHECK_EVERY_MS);
    const int got = poll(waiting, static_cast<nfds_t>(paths), timeout);
    // A signal ends the wait with nothing ready.
    if (got < 0 && errno != EINTR)
        return errno;
    for (int path = 0; path < paths; ++path) {
        keep_membership(memberships_[static_cast<size_t>(path)]);
        ready[path] = got > 0 && waiting[path].revents != 0;
    }
    return 0;
}

int64_t SystemReceiveIo::monotonic_ns() {
    return ::monotonic_ns();
}

void SystemReceiveIo::sleep_until(int64_t deadline_ns) {
    sleep_until_ns(deadline_ns);
}

ssize_t SystemReceiveIo::write_device(const uint8_t *bytes, size_t length) {
    if (device_ < 0)
        return static_cast<ssize_t>(length);
    return write(device_, bytes, length);
}

bool SystemReceiveIo::count_written(uint32_t bytes) {
    return meter_.count(bytes);
}

MessageSink &SystemReceiveIo::messages() {
    return console_;
}
