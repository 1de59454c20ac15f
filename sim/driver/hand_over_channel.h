// What a TS DMA device runs while a program has handed it its sockets: the
// input device's offload receiver or the monitor device's sender. Both are a
// thread of the simulated driver with counters that the statistics requests
// read; this is the part they share.
#pragma once

#include "driver/quiet_thread.h"
#include "tsdma.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace boardsim {

class HandOverChannel {
  public:
    virtual ~HandOverChannel() = default;
    bool running() const { return thread_.joinable(); }
    // Ends the thread and lets go of the sockets; nothing when not running.
    virtual void stop() = 0;

    virtual void read_channel_stats(TsdmaChannelStats &stats) = 0;
    virtual void read_global_stats(TsdmaGlobalStats &stats) = 0;
    virtual void clear_channel_stats() = 0;

  protected:
    template <typename Body> void launch(Body &&body) {
        stopping_ = false;
        thread_ = start_quiet_thread(std::forward<Body>(body));
    }
    // Asks the thread to end and waits for it; false when none runs.
    bool join() {
        if (!thread_.joinable())
            return false;
        stopping_ = true;
        thread_.join();
        return true;
    }

    std::atomic<bool> stopping_{false};
    std::mutex lock_; // guards the counters
    TsdmaChannelStats stats_{};

  private:
    std::thread thread_;
};

} // namespace boardsim
