/*
 * Answers the requests common to the TS DMA devices and passes other codes to the derived class
 * through device_ioctl. A common request is first written to the event log and then put to its
 * fault point, so an injected failure still leaves its event. Both use the device's name as
 * prefix. The error number is gathered in one variable and turned into errno and -1 at the end.
 */
#include "tsdma_device.h"

#include "faults.h"
#include "state_dir.h"
#include "tsdma.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace boardsim {

bool TsdmaDevice::handles_path(const char *path) const {
    return strcmp(path, path_) == 0;
}

int TsdmaDevice::fault(const char *what) const {
    const std::string point = std::string(name_) + "." + what;
    return fault_for(point.c_str());
}

void TsdmaDevice::log_event(const std::string &text) const {
    append_line(EVENTS_LOG, std::string(name_) + " " + text);
}

int TsdmaDevice::ioctl(int fd, unsigned long request, void *argument) {
    const unsigned code = request_code(request);
    int error = 0;
    char text[96];
    switch (code) {
    case TSDMA_SET_CRCMODE: {
        if (argument == nullptr) {
            error = EFAULT;
            break;
        }
        int32_t mode;
        memcpy(&mode, argument, sizeof mode);
        snprintf(text, sizeof text, "SET_CRCMODE mode=%d", mode);
        log_event(text);
        error = fault("crcmode");
        break;
    }
    case TSDMA_CLEAR_CHANNEL_STATS:
        log_event("CLEAR_CHANNEL_STATS");
        error = fault("clear_channel_stats");
        if (error == 0)
            clear_channel_stats();
        break;
    case TSDMA_CLEAR_GLOBAL_STATS:
        log_event("CLEAR_GLOBAL_STATS");
        error = fault("clear_global_stats");
        break;
    default:
        // Returned as it is, past the errno step below, so device_ioctl has to set errno itself
        // when it fails.
        return device_ioctl(fd, code, argument);
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace boardsim
