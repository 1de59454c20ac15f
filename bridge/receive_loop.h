// The receive mode's loop over one network path or two. Each round takes
// what the paths hold through the receive seam and hands every datagram from
// a wanted sender to the one delivery: with two paths the datagrams that pass
// the RTP check's header and source parts go through the merge by sequence
// number first.
#pragma once

#include "network_path.h"
#include "path_merger.h"
#include "payload_delivery.h"
#include "receive_io.h"

#include <algorithm>
#include <cstdint>
#include <span>

class ReceiveLoop;

// Work the loop does at times of its own, whether datagrams come or not (the
// statistics every 2 s): a silent input waits no longer than the next one.
class LoopTimer {
  public:
    // When the work is due next, on the monotonic clock.
    virtual int64_t due_ns() const = 0;
    // Does it; a result other than 0 stops the loop with that result.
    virtual int run(int64_t now_ns, const ReceiveLoop &loop) = 0;

  protected:
    ~LoopTimer() = default;
};

class ReceiveLoop {
  public:
    // How long the loop gathers datagrams between rounds while the stream
    // flows: about 19 datagrams per path at 200 Mbit/s, far less than the
    // socket buffers hold, and a small part of any skew window.
    static constexpr int64_t GATHER_NS = 1000000;
    // Full batches taken from one path in a round before the other's turn.
    static constexpr int BATCHES_PER_ROUND = 8;
    // How long after a stop signal the loop still waits for the datagram
    // that ends it: a silent input never brings one.
    static constexpr int64_t STOP_WAIT_NS = 1000000000;

    // Receives on `paths` through `io` into `delivery`; two paths need
    // `merger`, one takes none.
    ReceiveLoop(ReceiveIo &io, PayloadDelivery &delivery, std::span<const NetworkPath> paths,
                PathMerger *merger, LoopTimer *timer = nullptr);

    // Runs until a stop signal and the next datagram after it (at most
    // STOP_WAIT_NS after the signal; a second signal ends it at once), a
    // failed receive or a delivery that failed; returns the mode's result.
    int run();
    // Datagrams that came on `path` from a sender other than its own, or
    // with two paths under an SSRC that the lock did not take.
    uint64_t other_senders(int path) const {
        return other_senders_[path] + delivery_.other_sources(path);
    }

  private:
    void wait_for_round(bool (&ready)[MAX_PATHS]);
    void run_round(const bool (&ready)[MAX_PATHS]);
    void run_timer();
    void take_path(int path);
    void take(int path, const Datagram &datagram);
    bool merge(int path, const Datagram &datagram);
    void fail_receive(int error);
    void stop(int result);
    bool asked_to_end();
    // How long a wait for datagrams may last: to the stop's second, and to
    // the timer's next work.
    int64_t wait_deadline_ns() const {
        return timer_ != nullptr ? std::min(stop_deadline_ns_, timer_->due_ns())
                                 : stop_deadline_ns_;
    }

    ReceiveIo &io_;
    PayloadDelivery &delivery_;
    std::span<const NetworkPath> paths_;
    PathMerger *merger_;
    LoopTimer *timer_;
    uint64_t other_senders_[MAX_PATHS] = {};
    int result_ = 0;
    bool going_ = true;
    // Datagrams come closer together than the gathering time: the loop
    // sleeps that time between rounds and takes what waits, instead of
    // waking for every datagram.
    bool flowing_ = false;
    bool drained_ = true;  // the last round left no path with a full batch waiting
    bool handled_ = false; // this round took a datagram from a wanted sender
    int received_ = 0;     // datagrams this round received
    int64_t round_start_ = 0;
    // The arrival of the last datagram taken from a path left with more.
    int64_t undrained_until_ns_ = INT64_MAX;
    int64_t last_received_ = INT64_MIN / 2; // when a round last received anything
    // Every wait ends by then: a second after the stop signal, once one came.
    int64_t stop_deadline_ns_ = ReceiveIo::NO_DEADLINE;
    Datagram batch_[ReceiveIo::BATCH];
};

// The receive mode's work through `io`: the loop over `paths` (two merged by
// `merger`), then the count of what was dropped. Returns the mode's result;
// `other_senders` gets each path's count of datagrams from other senders.
// `tap` (when given) sees what the device took; `timer` runs at its times.
int receive_datagrams(ReceiveIo &io, bool rtp, std::span<const NetworkPath> paths,
                      PathMerger *merger, uint64_t (&other_senders)[MAX_PATHS],
                      PayloadTap *tap = nullptr, LoopTimer *timer = nullptr);

// One path that takes every sender, as the tests and fuzzers drive it.
int receive_datagrams(ReceiveIo &io, bool rtp);
