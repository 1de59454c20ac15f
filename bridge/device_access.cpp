// The TS DMA device as every mode meets it: opening it with the CRC mode
// handed over, and the report of a write it did not take whole.
#include "bridge.h"
#include "bridge_variant.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int open_tsdma_device(const BridgeSettings &settings) {
    const bool read_only = settings.variant->device_read_only;
    const int fd = open(settings.device_path, read_only ? O_RDONLY : O_WRONLY);
    if (fd < 0) {
        fprintf(stderr, "Cannot open %s for %s: %s\n", settings.device_path,
                read_only ? "read" : "read/write", strerror(errno));
        return -1;
    }
    int32_t crc_mode = settings.crc_mode;
    if (ioctl(fd, TSDMA_SET_CRCMODE, &crc_mode) < 0)
        fprintf(stderr, "%s: ioctl(TSDMA_SET_CRCMODE, 0x%x) failed: %s\n", settings.device_path,
                static_cast<unsigned>(crc_mode), strerror(errno));
    return fd;
}

int report_failed_write(MessageSink &messages, int length, long written) {
    if (written < 0) {
        const int error = errno;
        messages.say("Cannot write %d bytes to tsdam: %s\n", length, strerror(error));
        return error;
    }
    messages.say("Cannot write %d bytes to tsdam: only wrote %d\n", length,
                 static_cast<int>(written));
    return length;
}
