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
                         std::span<const NetworkPath> paths, PathMerger *merger, LoopTimer *timer)
    : io_(io), delivery_(delivery), paths_(paths), merger_(merger), timer_(timer) {}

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
        if (going_ && timer_ != nullptr)
            run_timer();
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
// two, bounded by the merge's next deadline and the timer's; each until a
// stop signal comes, and after one no longer than its second.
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
    if (const int error = io_.wait_for_any(paths, std::min(deadline_ns, wait_deadline_ns()), ready))
        fail_receive(error);
}

void ReceiveLoop::run_round(const bool (&ready)[MAX_PATHS]) {
    round_start_ = io_.monotonic_ns();
    handled_ = false;
    received_ = 0;
    drained_ = true;
    undrained_until_ns_ = INT64_MAX;
    for (int path = 0; path < static_cast<int>(paths_.size()) && going_; ++path)
        if (ready[path])
            take_path(path);
    // A datagram after a silence goes on at once; the loop gathers once the
    // next one follows within the gathering time, so that a sparse stream
    // costs a wait and a receive per datagram, and no gathering pause.
    const bool soon_after_last = round_start_ - last_received_ < GATHER_NS;
    if (received_ > 0)
        last_received_ = round_start_;
    flowing_ = received_ > 0 && (flowing_ || soon_after_last);
    // A copy that came in time but still waits in a socket must not be given
    // up: the windows that are over are those that ended before the last
    // copy taken from a path that still holds more (a socket keeps arrival
    // order), all of them once every path is empty. So a flood that never
    // lets a path run dry holds nothing up.
    if (going_ && merger_ != nullptr) {
        const int64_t until = drained_ ? io_.monotonic_ns() : undrained_until_ns_;
        delivery_.arrived(until);
        if (!merger_->expire(until / 1000, delivery_))
            stop(delivery_.result());
    }
    if (going_ && asked_to_end())
        going_ = false;
}

// After a stop signal: the datagram that follows it ends the loop, or the
// end of the wait for it, or a second signal.
bool ReceiveLoop::asked_to_end() {
    if (keep_running != 0)
        return false;
    const int64_t now = io_.monotonic_ns();
    if (stop_deadline_ns_ == ReceiveIo::NO_DEADLINE)
        stop_deadline_ns_ = now + STOP_WAIT_NS;
    return handled_ || io_.stops_without_datagram() || second_stop_signal != 0 ||
           now >= stop_deadline_ns_;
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
            const int64_t last_ns = batch_[ReceiveIo::BATCH - 1].arrival_ns;
            undrained_until_ns_ =
                std::min(undrained_until_ns_, last_ns >= 0 ? last_ns : round_start_);
            return;
        }
        int count = 0;
        const int64_t wait_until = waits ? wait_deadline_ns() : ReceiveIo::NO_WAIT;
        if (const int error = io_.receive(path, delivery_.capacity(), wait_until, room, count)) {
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

// One path: the whole check in the delivery. Two: the RTP check's first
// parts before the merge, so that it sees only the locked source's RTP.
void ReceiveLoop::take(int path, const Datagram &datagram) {
    if (!from_wanted_sender(paths_[path].sender, datagram)) {
        ++other_senders_[path];
        return;
    }
    handled_ = true;
    delivery_.arrived(datagram.arrival_ns >= 0 ? datagram.arrival_ns : round_start_);
    if (!delivery_.admit(datagram))
        return;
    const bool going_on = merger_ != nullptr
                              ? merge(path, datagram)
                              : delivery_.deliver_payload(datagram.bytes, datagram.length);
    if (!going_on)
        stop(delivery_.result());
}

bool ReceiveLoop::merge(int path, const Datagram &datagram) {
    const int64_t now_us = (datagram.arrival_ns >= 0 ? datagram.arrival_ns : round_start_) / 1000;
    const auto arrive = [&](int from, const uint8_t *bytes, int length) {
        return merger_->arrive(from < 0 ? path : from, rtp_sequence(bytes), bytes, length, now_us,
                               delivery_);
    };
    switch (delivery_.enter_merge(path, datagram.bytes, datagram.length, now_us)) {
    case MergeEntry::merge:
        return arrive(path, datagram.bytes, datagram.length);
    case MergeEntry::source_changed:
        // The old source's waiting copies go out before the lock moves.
        return merger_->start_again(delivery_) &&
               delivery_.follow_confirmed_source(datagram.bytes, datagram.length, now_us, arrive);
    case MergeEntry::other_source:
    case MergeEntry::dropped:
        break;
    }
    return true;
}

void ReceiveLoop::run_timer() {
    const int64_t now = io_.monotonic_ns();
    if (now < timer_->due_ns())
        return;
    if (const int result = timer_->run(now, *this))
        stop(result);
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
                      PathMerger *merger, uint64_t (&other_senders)[MAX_PATHS], PayloadTap *tap,
                      LoopTimer *timer) {
    PayloadDelivery delivery(io, rtp, tap);
    ReceiveLoop loop(io, delivery, paths, merger, timer);
    const int result = loop.run();
    io.messages().flush(); // the counts held back, before the totals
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
