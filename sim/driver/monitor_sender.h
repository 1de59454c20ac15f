// The monitor device's side of the hand-over: while the sockets are handed
// over, a thread of the driver sends a transport stream to the connected media
// socket at a modelled rate, raw or as RTP, and counts what it sent.
#pragma once

#include "driver/hand_over_channel.h"

#include <cstdint>
#include <vector>

namespace boardsim {

inline constexpr const char *MONITOR_STREAM = "monitor.ts";
inline constexpr const char *MONITOR_RATE_VARIABLE = "BOARDSIM_MONITOR_RATE";
inline constexpr double DEFAULT_MONITOR_RATE = 10e6; // bit/s of TS payload

struct MonitorTarget {
    int media = -1;
    bool rtp = false;
    int32_t source = 0;
};

class MonitorSender final : public HandOverChannel {
  public:
    ~MonitorSender() override;
    // `stream` is what the monitor source carries; it is played again and again.
    void start(const MonitorTarget &target, std::vector<uint8_t> stream, double rate,
               uint32_t short_packets);
    void stop() override;

    void read_channel_stats(TsdmaChannelStats &stats) override;
    void read_global_stats(TsdmaGlobalStats &stats) override;
    void clear_channel_stats() override;

  private:
    void send_loop();

    MonitorTarget target_;
    std::vector<uint8_t> stream_;
    double rate_ = DEFAULT_MONITOR_RATE;
    uint64_t frames_ = 0; // guarded by lock_
};

// The stream of the monitor source: monitor.ts of the state directory (whole
// 188-byte packets; a trailing piece is counted in `short_packets`), else
// generated packets of our own.
std::vector<uint8_t> load_monitor_stream(uint32_t &short_packets);

} // namespace boardsim
