// The public i2c-dev opener: a bus node bound to one slave address.
#include "i2c_device.h"

#include "descriptor.h"
#include "fpga_log.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

using namespace fpgalib;

extern "C" int open_i2c_device(const char *path, int address, int *fd) {
    *fd = open_descriptor(path, O_RDWR);
    if (*fd < 0) {
        const int error = errno;
        log_message(LOG_ERR, "%s: open(%s) failed: %m", "open_i2c_device", path);
        errno = error; // callers report the cause once more
        return -1;
    }
    if (ioctl(*fd, I2C_SLAVE, static_cast<unsigned long>(address)) < 0) {
        const int error = errno;
        close(*fd);
        *fd = -1;
        errno = error;
        log_message(LOG_ERR, "Set I2C addr 0x%x failed: %m", address);
        errno = error;
        return -1;
    }
    // Already close-on-exec; the flag is set once more as callers of this
    // public function have always seen it set.
    if (fcntl(*fd, F_SETFD, FD_CLOEXEC) < 0)
        log_message(LOG_ERR, "openI2CDevice(0x%x) FD_CLOEXEC failed: %m", address);
    return 0;
}

extern "C" int open_i2c_bus1_device(int address, int *fd) {
    return open_i2c_device(I2C_BUS1_PATH, address, fd);
}

extern "C" int open_i2c_bus2_device(int address, int *fd) {
    return open_i2c_device(I2C_BUS2_PATH, address, fd);
}
