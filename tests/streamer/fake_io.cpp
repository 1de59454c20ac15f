// The scripted stand-in for the system that the frame path tests run against.
#include "fake_io.h"

#include <algorithm>

int FakeIo::send_datagram(int socket, const iovec *pieces, int count) {
    ++send_attempts;
    if (!send_errors.empty()) {
        const int error = send_errors.front();
        send_errors.pop_front();
        if (error != 0)
            return error;
    } else if (failing_sends != 0) {
        return failing_sends;
    }
    SentDatagram datagram{socket, count, {}};
    for (int i = 0; i < count; ++i) {
        const auto *bytes = static_cast<const uint8_t *>(pieces[i].iov_base);
        datagram.bytes.insert(datagram.bytes.end(), bytes, bytes + pieces[i].iov_len);
    }
    sent.push_back(std::move(datagram));
    return 0;
}

int FakeIo::sleep_until(int64_t deadline_ns) {
    deadlines.push_back(deadline_ns);
    // A count of 0 stays 0, so later sleeps fail too; a negative one never runs out.
    if (sleeps_before_failure == 0)
        return sleep_error;
    if (sleeps_before_failure > 0)
        --sleeps_before_failure;
    // max keeps a past deadline from turning the clock back.
    now_ns = std::max(now_ns, deadline_ns) + wake_latency_ns;
    return 0;
}

long FakeIo::draw_random() {
    if (random_values.empty())
        return 0x7FFFFFFF;
    const long value = random_values.front();
    random_values.pop_front();
    return value;
}

std::vector<SentDatagram> FakeIo::sent_on(int socket) const {
    std::vector<SentDatagram> matching;
    for (const auto &datagram : sent)
        if (datagram.socket == socket)
            matching.push_back(datagram);
    return matching;
}

std::vector<std::vector<uint8_t>> packets_of(const std::vector<SentDatagram> &datagrams,
                                             size_t header_size, size_t packet_size) {
    std::vector<std::vector<uint8_t>> packets;
    for (const auto &datagram : datagrams)
        for (size_t at = header_size; at + packet_size <= datagram.bytes.size(); at += packet_size)
            packets.emplace_back(datagram.bytes.begin() + static_cast<long>(at),
                                 datagram.bytes.begin() + static_cast<long>(at + packet_size));
    return packets;
}

unsigned FakeIo::interface_index(const char *) {
    interface_lookups.push_back(now_ns);
    return interface_index_now;
}

int FakeIo::send_on_interface(int socket, const char *name, bool bind_device, bool multicast) {
    interface_calls.push_back({socket, name, bind_device, multicast});
    return 0;
}
