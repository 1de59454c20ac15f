// /dev/tsdma2, the driver's monitor device: used through requests only; on the
// hand-over it sends the monitor stream to the program's connected sockets.
#include "tsdma_device.h"

#include "monitor_sender.h"
#include "state_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace boardsim {
namespace {

class TsdmaMonitor final : public TsdmaDevice {
  public:
    TsdmaMonitor() : TsdmaDevice("tsdma2", "/dev/tsdma2") {}

    int open_device(const char *, int flags) override {
        if (const int error = fault("open")) {
            errno = error;
            return -1;
        }
        // Backed by an empty node: a write to a read-only open fails as the
        // driver's would.
        return open_backing_file(TSDMA2_NODE, flags & (O_ACCMODE | O_CLOEXEC | O_NONBLOCK));
    }

  protected:
    unsigned set_socket_code() const override { return TSDMA_SET_MONITOR_SOCKET; }
    void read_channel_stats(TsdmaChannelStats &stats) override {
        sender_.read_channel_stats(stats);
    }
    void read_global_stats(TsdmaGlobalStats &stats) override { sender_.read_global_stats(stats); }
    void clear_channel_stats() override { sender_.clear_channel_stats(); }

    int set_socket(void *argument) override {
        TsdmaMonitorSocketRequest request;
        memcpy(&request, argument, sizeof request);
        log_event("SET_SOCKET enable=" + std::to_string(request.enable) + " rtp=" +
                  std::to_string(request.rtp) + " source=" + std::to_string(request.source) +
                  describe_sockets(request.media_socket, request.fec_sockets));
        if (const int error = fault("set_socket"))
            return fail(error);
        if (request.enable == 0) {
            sender_.stop();
            return 0;
        }
        if (sender_.running())
            return fail(EBUSY);
        if (const int error = check_sockets(request.media_socket, request.fec_sockets))
            return fail(error);
        MonitorTarget target;
        target.media = request.media_socket;
        target.rtp = request.rtp != 0;
        target.source = request.source;
        uint32_t short_packets = 0;
        std::vector<uint8_t> stream = load_monitor_stream(short_packets);
        const char *rate = getenv(MONITOR_RATE_VARIABLE);
        sender_.start(target, std::move(stream), rate != nullptr ? strtod(rate, nullptr) : 0.0,
                      short_packets);
        return 0;
    }

  private:
    MonitorSender sender_;
};

} // namespace

DeviceModel &tsdma_monitor_model() {
    // Never destroyed: a sending thread may still run while the process exits.
    static auto *model = new TsdmaMonitor;
    return *model;
}

} // namespace boardsim
