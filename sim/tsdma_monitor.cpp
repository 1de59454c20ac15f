// /dev/tsdma2, the driver's monitor device, used through requests only.
#include "tsdma_device.h"

#include "state_dir.h"

#include <cerrno>
#include <cstdio>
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
        // Backed by an empty node: writes to a read-only open fail as the
        // driver's would.
        return open_backing_file(TSDMA2_NODE, flags & (O_ACCMODE | O_CLOEXEC | O_NONBLOCK));
    }

  protected:
    int device_ioctl(int, unsigned request, void *) override {
        char text[64];
        snprintf(text, sizeof text, "UNKNOWN code=0x%08x", request);
        log_event(text);
        errno = ENOTTY;
        return -1;
    }
};

} // namespace

DeviceModel &tsdma_monitor_model() {
    static auto *model = new TsdmaMonitor;
    return *model;
}

} // namespace boardsim
