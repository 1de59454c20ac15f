// The receive seam's system calls: recvmmsg on each path's socket (what
// waits, never blocking), poll for the waits (the paths and the stop
// handler's wake-up), the device write and the clock.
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
                                 bool stamp_arrivals, int wake_fd, FILE *meter_out)
    : receivers_(std::make_unique<Receiver[]>(sockets.size())), memberships_(memberships),
      device_(device), stamping_(stamp_arrivals), wake_fd_(wake_fd), meter_(meter_out) {
    const int on = 1;
    for (size_t path = 0; path < sockets.size(); ++path) {
        receivers_[path].fd = sockets[path];
        // The window of two paths counts from when a copy came, not from
        // when a loaded board got round to it.
        if (stamping_)
            setsockopt(sockets[path], SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
}

SystemReceiveIo::~SystemReceiveIo() = default;

bool SystemReceiveIo::watching() const {
    return std::any_of(memberships_.begin(), memberships_.end(),
                       [](const GroupMembership &m) { return m.watching(); });
}

// While datagrams come the membership is fine; only a silence asks whether
// the interface has gone and come back.
void SystemReceiveIo::keep_memberships(int first, int paths) {
    for (int path = first; path < first + paths; ++path) {
        GroupMembership &membership = memberships_[static_cast<size_t>(path)];
        if (membership.watching())
            membership.keep(::monotonic_ns() / 1000000, limited_);
    }
}

// When a wait that ends at `deadline_ns` wakes next: at the deadline, or
// before it for a membership to look at or a count of messages to say.
int64_t SystemReceiveIo::wake_at(int64_t deadline_ns, int64_t now) const {
    int64_t wake = std::min(deadline_ns, limited_.next_due_ns());
    if (watching())
        wake = std::min(wake, now + GroupMembership::CHECK_EVERY_MS * 1000000);
    return wake;
}

// Waits on paths `first` to `first + paths - 1` and on the wake-up, which is
// emptied when a signal wrote to it. A signal also ends poll itself, which
// is never restarted.
int SystemReceiveIo::wait_on(int first, int paths, int64_t deadline_ns, bool (&ready)[MAX_PATHS]) {
    pollfd waiting[MAX_PATHS + 1];
    for (int path = 0; path < paths; ++path)
        waiting[path] = {receivers_[first + path].fd, POLLIN, 0};
    waiting[paths] = {wake_fd_, POLLIN, 0}; // poll passes over a descriptor of -1
    for (;;) {
        const int64_t now = ::monotonic_ns();
        if (now >= limited_.next_due_ns())
            limited_.flush_due();
        const int64_t wake = wake_at(deadline_ns, now);
        int timeout = -1;
        if (wake != INT64_MAX)
            timeout = static_cast<int>(
                std::clamp<int64_t>((wake - now + 999999) / 1000000, 0, INT32_MAX));
        const int got = poll(waiting, static_cast<nfds_t>(paths + 1), timeout);
        if (got < 0)
            return errno == EINTR ? 0 : errno;
        keep_memberships(first, paths);
        if (waiting[paths].revents != 0) {
            char bytes[16];
            while (read(wake_fd_, bytes, sizeof bytes) > 0) {
            }
            return 0;
        }
        if (got > 0) {
            for (int path = 0; path < paths; ++path)
                ready[first + path] = waiting[path].revents != 0;
            return 0;
        }
        if (::monotonic_ns() >= deadline_ns)
            return 0;
    }
}

// MSG_TRUNC makes each receive tell the datagram's whole length, so a cut one
// is known.
int SystemReceiveIo::receive(int path, int capacity, int64_t wait_until_ns,
                             std::span<Datagram> batch, int &count) {
    count = 0;
    Receiver &receiver = receivers_[path];
    const unsigned most = std::min<unsigned>(static_cast<unsigned>(batch.size()), BATCH);
    receiver.prepare(most, capacity, stamping_);
    // The wait comes first, in poll, which a stop signal's byte can end
    // (a blocking receive could miss a signal that came just before it): a
    // sparse stream costs a wait and one receive per datagram.
    if (wait_until_ns != NO_WAIT && wait_until_ns > ::monotonic_ns()) {
        bool ready[MAX_PATHS] = {};
        if (const int error = wait_on(path, 1, wait_until_ns, ready))
            return error;
        if (!ready[path])
            return 0;
    } else {
        keep_memberships(path, 1);
    }
    const int got =
        recvmmsg(receiver.fd, receiver.headers, most, MSG_TRUNC | MSG_DONTWAIT, nullptr);
    if (got < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : errno;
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
    return wait_on(0, paths, deadline_ns, ready);
}

int64_t SystemReceiveIo::monotonic_ns() {
    return ::monotonic_ns();
}

// While the stream flows the loop pauses here between rounds, never in a
// wait: a count that has come due is said here then.
void SystemReceiveIo::sleep_until(int64_t deadline_ns) {
    if (::monotonic_ns() >= limited_.next_due_ns())
        limited_.flush_due();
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
    return limited_;
}
