// A simulated device: the interposer hands it every call made on a path or a
// descriptor of that device. A device descriptor is a real descriptor of a
// backing file in the state directory; the model recognises it by that file's
// inode, so close, dup, close-on-exec and descriptor reuse need no tracking.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace boardsim {

class DeviceModel {
  public:
    virtual ~DeviceModel() = default;
    // Short name used in fault points and the event log ("tsdma0", "spi").
    virtual const char *name() const = 0;
    virtual bool handles_path(const char *path) const = 0;
    // Opens the backing file for an open of the device; -1 with errno set.
    virtual int open_device(const char *path, int flags) = 0;
    virtual int ioctl(int fd, unsigned long request, void *argument);
    virtual ssize_t write(int fd, const void *buffer, size_t count);
    virtual ssize_t read(int fd, void *buffer, size_t count);
    virtual void *mmap(void *address, size_t length, int protection, int flags, int fd,
                       off64_t offset);
    virtual int fcntl(int fd, int command, void *argument);
    // Called before the descriptor is closed.
    virtual void before_close(int fd);
};

// The board's devices, one model each, made on first use.
DeviceModel &tsdma_input_model();
DeviceModel &tsdma_monitor_model();
DeviceModel &spidev_model();
DeviceModel &mem_model();
DeviceModel &i2c_bus_model();

// Opens `file` of the state directory as a backing file. Fails with ENOENT,
// as a board without that device would, when no state directory is set.
int open_backing_file(const char *file, int flags);

// Request codes may arrive sign-extended: only the low 32 bits count.
inline unsigned request_code(unsigned long request) {
    return static_cast<unsigned>(request);
}

} // namespace boardsim
