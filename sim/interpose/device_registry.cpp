// Which simulated device a path or a descriptor belongs to, and the backing
// files of the state directory that stand for the devices.
#include "models/device_model.h"

#include "interpose/real_libc.h"
#include "state/state_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>

namespace boardsim {

DeviceModel &tsdma_input_model();
DeviceModel &tsdma_monitor_model();
DeviceModel &spidev_model();
DeviceModel &mem_model();
DeviceModel &i2c_bus_model();

namespace {

DeviceModel *const *all_models() {
    static DeviceModel *const models[] = {&tsdma_input_model(), &tsdma_monitor_model(),
                                          &spidev_model(),      &mem_model(),
                                          &i2c_bus_model(),     nullptr};
    return models;
}

// The 64-bit stat fields: ino_t is 32 bits wide on the board without large files.
struct Backing {
    decltype(stat64::st_dev) device;
    decltype(stat64::st_ino) inode;
    DeviceModel *model;
};

struct BackingTable {
    std::mutex lock;
    std::vector<Backing> entries;
};

BackingTable &backings() {
    // Never destroyed: atexit handlers and sanitizer reports still write
    // through the interposed functions after static destructors have run.
    static auto *table = new BackingTable;
    return *table;
}

} // namespace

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

DeviceModel *model_for_path(const char *path) {
    if (path == nullptr)
        return nullptr;
    for (DeviceModel *const *model = all_models(); *model != nullptr; ++model)
        if ((*model)->handles_path(path))
            return *model;
    return nullptr;
}

DeviceModel *model_for_fd(int fd) {
    BackingTable &table = backings();
    {
        std::lock_guard guard(table.lock);
        if (table.entries.empty())
            return nullptr;
    }
    const int saved_errno = errno;
    struct stat64 status {};
    const bool known = fstat64(fd, &status) == 0;
    errno = saved_errno;
    if (!known)
        return nullptr;
    std::lock_guard guard(table.lock);
    for (const Backing &entry : table.entries)
        if (entry.device == status.st_dev && entry.inode == status.st_ino)
            return entry.model;
    return nullptr;
}

void remember_device(int fd, DeviceModel *model) {
    struct stat64 status {};
    if (fstat64(fd, &status) != 0)
        return;
    BackingTable &table = backings();
    std::lock_guard guard(table.lock);
    for (Backing &entry : table.entries) {
        if (entry.device == status.st_dev && entry.inode == status.st_ino) {
            entry.model = model;
            return;
        }
    }
    table.entries.push_back({status.st_dev, status.st_ino, model});
}

int open_backing_file(const char *file, int flags) {
    const std::string path = state_path(file);
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    return open_state_file(path, flags | O_CREAT);
}

} // namespace boardsim
