// /dev/mem as far as the board exposes it: the FPGA's 0x80000-byte memory-bus
// window at the physical address published in /proc/driver/dspmmu, backed by
// mem_window.bin in the state directory.
#include "models/device_model.h"

#include "interpose/real_libc.h"
#include "state/faults.h"
#include "state/state_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace boardsim {
namespace {

class MemModel final : public DeviceModel {
  public:
    const char *name() const override { return "mem"; }
    bool handles_path(const char *path) const override { return strcmp(path, "/dev/mem") == 0; }

    int open_device(const char *, int flags) override {
        if (const int error = fault_for("mem.open")) {
            errno = error;
            return -1;
        }
        const int fd = open_backing_file(MEM_WINDOW, O_RDWR | (flags & O_CLOEXEC));
        if (fd >= 0) {
            struct stat status {};
            if (fstat(fd, &status) == 0 && status.st_size < off_t{MEM_WINDOW_BYTES})
                (void)!ftruncate(fd, MEM_WINDOW_BYTES);
        }
        return fd;
    }

    void *mmap(void *address, size_t length, int protection, int flags, int fd,
               off64_t offset) override {
        const uint32_t window = published_window_address();
        char text[96];
        snprintf(text, sizeof text, "mem MMAP addr=0x%llx len=0x%zx prot=%s",
                 static_cast<unsigned long long>(offset), length,
                 (protection & PROT_WRITE) ? "rw" : "r");
        append_line(EVENTS_LOG, text);
        if (const int error = fault_for("mem.mmap")) {
            errno = error;
            return MAP_FAILED;
        }
        // Only the FPGA window is there; everything else of physical memory is
        // out of reach, as on a kernel with a restricted /dev/mem.
        if (window == 0 || offset != off64_t{window} || length == 0 || length > MEM_WINDOW_BYTES) {
            errno = EPERM;
            return MAP_FAILED;
        }
        return real::mmap(address, length, protection, flags, fd, 0);
    }
};

} // namespace

DeviceModel &mem_model() {
    static auto *model = new MemModel;
    return *model;
}

} // namespace boardsim
