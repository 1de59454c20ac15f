// What a device model does with a call it does not handle itself: the
// device's answer where the board's driver has none, else the backing file's.
#include "models/device_model.h"

#include "interpose/real_libc.h"
#include "state/state_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>

namespace boardsim {

int DeviceModel::ioctl(int, unsigned long, void *) {
    errno = ENOTTY;
    return -1;
}
ssize_t DeviceModel::write(int fd, const void *buffer, size_t count) {
    return real::write(fd, buffer, count);
}
ssize_t DeviceModel::read(int fd, void *buffer, size_t count) {
    return real::read(fd, buffer, count);
}
void *DeviceModel::mmap(void *, size_t, int, int, int, off64_t) {
    errno = ENODEV;
    return MAP_FAILED;
}
int DeviceModel::fcntl(int fd, int command, void *argument) {
    return real::fcntl(fd, command, argument);
}
void DeviceModel::before_close(int) {}

int open_backing_file(const char *file, int flags) {
    const std::string path = state_path(file);
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    return open_state_file(path, flags | O_CREAT);
}

} // namespace boardsim
