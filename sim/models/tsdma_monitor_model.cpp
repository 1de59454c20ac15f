// /dev/tsdma2, the driver's monitor device: used through requests only; on the
// hand-over it sends the monitor stream to the program's connected sockets.
#include "models/tsdma_model.h"

#include "driver/monitor_sender.h"
#include "state/state_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace boardsim {
namespace {

class TsdmaMonitor final : public TsdmaModel {
  public:
    TsdmaMonitor() : TsdmaModel("tsdma2", "/dev/tsdma2", TSDMA_SET_MONITOR_SOCKET, sender_) {}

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
    int set_socket(void *argument) override {
        TsdmaMonitorSocketRequest request;
        memcpy(&request, argument, sizeof request);
        return hand_over({request.enable, request.rtp, request.source, request.media_socket,
                          request.fec_sockets},
                         "", [&] {
                             MonitorTarget target;
                             target.media = request.media_socket;
                             target.rtp = request.rtp != 0;
                             target.source = request.source;
                             uint32_t short_packets = 0;
                             std::vector<uint8_t> stream = load_monitor_stream(short_packets);
                             const char *rate = getenv(MONITOR_RATE_VARIABLE);
                             sender_.start(target, std::move(stream),
                                           rate != nullptr ? strtod(rate, nullptr) : 0.0,
                                           short_packets);
                             return 0;
                         });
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
