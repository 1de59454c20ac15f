// One receive loop for one network path or two: the waits between rounds, the
// batched receives, and each datagram's way to the delivery.
#include "receive_loop.h"

#include "bridge_settings.h"
#include "rtp_header.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace {

// A datagram whose sender the receive does not tell is taken.
bool from_wanted_sender(const SenderSettings &sender, const Datagram &datagram) {
    if (datagram.sender.sin_family == 0)
        return true;
    return (sender.from == 0 || datagram.sender.sin_addr.s_addr == sender.from) &&
           (sender.from_port == 0 || ntohs(datagram.sender.sin_port) == sender.from_port);
}

} // namespace

ReceiveLoop::ReceiveLoop(ReceiveIo &io, PayloadDelivery &delivery,
                         std::span<const NetworkPath> paths, PathMerger *merger)
    : io_(io), delivery_(delivery), paths_(paths), merger_(merger) {}

int ReceiveLoop::run() {
    io_.count_written(0);
    // As between two datagrams, a stop that came before the first ends the
    // mode at once.
    going_ = keep_running != 0;
    while (going_) {
        bool ready[MAX_PATHS] = {};
        wait_for_round(ready);
        if (going_)
            run_round(ready);
    }
    // What waits in the window goes out at the stop, unless the device failed.
    if (merger_ != nullptr && result_ == 0 && !merger_->finish(delivery_))
        result_ = delivery_.result();
    return result_;
}

// While the stream flows, the gathering time: the wake-up, not the receive,
// is what a datagram costs (a signal ends the pause early; the round still
// runs). After a round that left datagrams waiting, nothing. Otherwise a wait
// for the next datagram: in the receive itself with one path, in poll with
// two, bounded by the merge's next deadline.
void ReceiveLoop::wait_for_round(bool (&ready)[MAX_PATHS]) {
    const int paths = static_cast<int>(paths_.size());
    if (flowing_ || !drained_ || paths == 1) {
        if (flowing_ && drained_)
            io_.sleep_until(round_start_ + GATHER_NS);
        std::fill(ready, ready + paths, true);
        return;
    }
    const int64_t deadline_us = merger_->next_deadline();
    const int64_t deadline_ns = deadline_us == INT64_MAX ? INT64_MAX : deadline_us * 1000;
    if (const int error = io_.wait_for_any(paths, deadline_ns, ready))
        fail_receive(error);
}

void ReceiveLoop::run_round(const bool (&ready)[MAX_PATHS]) {
    round_start_ = io_.monotonic_ns();
    handled_ = false;
    received_ = 0;
    drained_ = true;
    for (int path = 0; path < static_cast<int>(paths_.size()) && going_; ++path)
        if (ready[path])
            take_path(path);
    // A datagram after a silence goes on at once; the loop gathers once the
    // next one follows within the gathering time, so that a sparse stream
    // costs no more calls per datagram than it always did.
    const bool soon_after_last = round_start_ - last_received_ < GATHER_NS;
    if (received_ > 0)
        last_received_ = round_start_;
    flowing_ = received_ > 0 && (flowing_ || soon_after_last);
    // Gaps are given up only once every path is empty: a copy that came in
    // time but still waits in a socket must not be given up.
    if (going_ && drained_ && merger_ != nullptr &&
        !merger_->expire(io_.monotonic_ns() / 1000, delivery_))
        stop(delivery_.result());
    if ((handled_ || io_.stops_without_datagram()) && keep_running == 0)
        going_ = false;
}

// What `path` holds: batches while they come full, a few at most so that a
// flooded path yields to the other; with one path after a silence, the one
// datagram that ends it, waited for.
void ReceiveLoop::take_path(int path) {
    const bool waits = paths_.size() == 1 && !flowing_;
    const std::span<Datagram> room(batch_, waits ? 1 : ReceiveIo::BATCH);
    for (int batch = 0; going_; ++batch) {
        if (batch == BATCHES_PER_ROUND) {
            drained_ = false;
            return;
        }
        int count = 0;
        if (const int error = io_.receive(path, delivery_.capacity(), waits, room, count)) {
            fail_receive(error);
            return;
        }
        if (waits)
            round_start_ = io_.monotonic_ns();
        received_ += count;
        for (int i = 0; i < count && going_; ++i)
            take(path, batch_[i]);
        if (waits || count < ReceiveIo::BATCH)
            return;
    }
}

// RTP version 2 with a whole fixed header goes into the merge of two paths;
// anything else straight to the delivery, for the check's message in arrival
// order.
void ReceiveLoop::take(int path, const Datagram &datagram) {
    if (!from_wanted_sender(paths_[path].sender, datagram)) {
        ++other_senders_[path];
        return;
    }
    handled_ = true;
    if (!delivery_.admit(datagram))
        return;
    bool going_on;
    if (merger_ != nullptr && datagram.length >= RTP_HEADER_SIZE &&
        rtp_version(datagram.bytes) == 2) {
        const int64_t arrival_ns = datagram.arrival_ns >= 0 ? datagram.arrival_ns : round_start_;
        going_on = merger_->arrive(path, rtp_sequence(datagram.bytes), datagram.bytes,
                                   datagram.length, arrival_ns / 1000, delivery_);
    } else {
        going_on = delivery_.deliver_payload(datagram.bytes, datagram.length);
    }
    if (!going_on)
        stop(delivery_.result());
}

void ReceiveLoop::fail_receive(int error) {
    io_.messages().say("Cannot recv %d bytes from UDP socket: %s\n", delivery_.capacity(),
                       strerror(error));
    stop(error);
}

void ReceiveLoop::stop(int result) {
    result_ = result;
    going_ = false;
}

int receive_datagrams(ReceiveIo &io, bool rtp, std::span<const NetworkPath> paths,
                      PathMerger *merger, uint64_t (&other_senders)[MAX_PATHS]) {
    PayloadDelivery delivery(io, rtp);
    ReceiveLoop loop(io, delivery, paths, merger);
    const int result = loop.run();
    delivery.report_dropped();
    for (size_t path = 0; path < paths.size(); ++path)
        other_senders[path] = loop.other_senders(static_cast<int>(path));
    return result;
}

int receive_datagrams(ReceiveIo &io, bool rtp) {
    const NetworkPath any_sender;
    uint64_t other_senders[MAX_PATHS] = {};
    return receive_datagrams(io, rtp, std::span(&any_sender, 1), nullptr, other_senders);
}
