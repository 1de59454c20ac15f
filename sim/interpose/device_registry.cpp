// The descriptor dispatch: a device descriptor is known by the inode of its
// backing file, recorded when the device is opened.
#include "interpose/device_registry.h"

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace boardsim {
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

} // namespace boardsim
