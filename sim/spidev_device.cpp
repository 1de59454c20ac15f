// /dev/spidev2.0, the FPGA's SPI register link. The register file of 16-bit
// registers is the backing file itself (fpga_regs.bin, register n at byte 2n,
// little-endian), so a test can preset and inspect it.
#include "device_model.h"

#include "faults.h"
#include "real_libc.h"
#include "state_dir.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace boardsim {
namespace {

class SpidevDevice final : public DeviceModel {
  public:
    const char *name() const override { return "spi"; }
    bool handles_path(const char *path) const override {
        return strcmp(path, "/dev/spidev2.0") == 0;
    }

    int open_device(const char *, int flags) override {
        if (const int error = fault_for("spi.open")) {
            errno = error;
            return -1;
        }
        // Transfers work on any open of a spidev node, whatever its access mode.
        const int fd = open_backing_file(FPGA_REGISTERS, O_RDWR | (flags & O_CLOEXEC));
        if (fd >= 0) {
            const off_t size = FPGA_REGISTER_COUNT * 2;
            struct stat status {};
            if (fstat(fd, &status) == 0 && status.st_size < size)
                (void)!ftruncate(fd, size);
        }
        return fd;
    }

    int ioctl(int, unsigned long request, void *argument) override {
        const unsigned code = request_code(request);
        if (code == request_code(SPI_IOC_WR_MODE)) {
            if (argument == nullptr)
                return fail(EFAULT);
            uint8_t mode;
            memcpy(&mode, argument, 1);
            char text[48];
            snprintf(text, sizeof text, "spi WR_MODE mode=%u", mode);
            append_line(EVENTS_LOG, text);
            if (const int error = fault_for("spi.mode"))
                return fail(error);
            return 0;
        }
        char text[48];
        snprintf(text, sizeof text, "spi UNKNOWN code=0x%08x", code);
        append_line(EVENTS_LOG, text);
        return fail(ENOTTY);
    }

  private:
    static int fail(int error) {
        errno = error;
        return -1;
    }
};

} // namespace

DeviceModel &spidev_model() {
    static auto *model = new SpidevDevice;
    return *model;
}

} // namespace boardsim
