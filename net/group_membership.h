// A receive socket's group membership through the network's start-up and
// through an interface that goes away and comes back: a board started at
// boot may run before its network, and a link may be re-created under it.
#pragma once

#include "clock.h"
#include "multicast.h"
#include "stop_signal.h"

#include <cstdint>

class MessageSink;

// The pause before each further join attempt at start-up: short at first, so
// that the stream flows soon after the network comes up, then once a second.
class JoinBackoff {
  public:
    static constexpr int FIRST_MS = 100;
    static constexpr int LONGEST_MS = 1000;
    int next_delay_ms() {
        delay_ms_ =
            delay_ms_ == 0 ? FIRST_MS : (delay_ms_ * 2 < LONGEST_MS ? delay_ms_ * 2 : LONGEST_MS);
        return delay_ms_;
    }

  private:
    int delay_ms_ = 0;
};

// Whether a failed join means only that the network is not there yet (the
// interface missing, down without its address, no route for the group), so
// that it is worth trying again; any other error is a mistake to report.
bool network_not_there_yet(int error);

class GroupMembership {
  public:
    static constexpr int64_t CHECK_EVERY_MS = 1000;

    enum class Start { joined, failed, stopped };

    // Joins the group of `settings` on `fd` (nothing without a group). While
    // the network is not there yet it says so once and tries again, backing
    // off to once a second, until it joins or `stop` comes (its handler is
    // installed for the wait). A failure of another kind is reported at once.
    Start join_at_start(int fd, const MulticastSettings &settings, MessageSink &messages,
                        const StopSignal &stop);

    // Whether keep() has anything to watch: a group on a named interface.
    bool watching() const {
        return fd_ >= 0 && settings_.group != 0 && settings_.interface_name != nullptr;
    }

    // At most once every CHECK_EVERY_MS (`now_ms` on the monotonic clock):
    // when the interface has gone, waits for it; when it is there under a
    // new index, leaves the old one and joins again. An interface that stays
    // is never left and joined again.
    void keep(int64_t now_ms, MessageSink &messages);

  private:
    void say_joined(MessageSink &messages) const;

    int fd_ = -1;
    MulticastSettings settings_;
    unsigned joined_index_ = 0; // 0: not joined (or joined on the system's choice)
    bool joined_ = false;
    bool waiting_reported_ = false;
    int64_t next_check_ms_ = 0;
};
