// i2c-dev: bus 1 of the board with its two I/O expanders at 0x22 and 0x23;
// the board has no other I2C bus node. Register contents live in the backing
// file (i2c1_expanders.bin, see expander_state.h).
//
// The slave address bound with I2C_SLAVE belongs to the open file
// description, as in the kernel. The model keeps it in the backing
// descriptor's file offset: dup'd descriptors share it, and every open starts
// at 0, the kernel's default, where nothing answers. Register data is only
// ever accessed with pread/pwrite, which leave the offset alone.
//
// As with the kernel, I2C_SLAVE accepts any 7-bit address without probing the
// bus; a transfer to an address where no chip answers fails with ENXIO (the
// address phase was not acknowledged), and a command byte naming a reserved
// register fails with EIO (the chip does not acknowledge it).
#include "models/device_model.h"

#include "clock.h"
#include "interpose/real_libc.h"
#include "state/expander_state.h"
#include "state/faults.h"
#include "state/state_dir.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <string>
#include <unistd.h>

namespace boardsim {
namespace {

constexpr const char *BUS_PREFIX = "/dev/i2c-";
constexpr const char *BUS1_PATH = "/dev/i2c-1";
constexpr uintptr_t LARGEST_7BIT_ADDRESS = 0x7F;

int fail(int error) {
    errno = error;
    return -1;
}

// Appends the request's line to the event log, with the error when it failed.
void log_request(std::string text, int error) {
    if (error != 0) {
        const char *name = strerrorname_np(error);
        text += " error=";
        text += name != nullptr ? name : std::to_string(error);
    }
    append_line(EVENTS_LOG, "i2c1 " + text);
}

std::string hex_byte(const char *label, unsigned value) {
    char text[24];
    snprintf(text, sizeof text, " %s=0x%02x", label, value);
    return text;
}

bool valid_smbus_size(uint32_t size) {
    switch (size) {
    case I2C_SMBUS_QUICK:
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_BLOCK_PROC_CALL:
    case I2C_SMBUS_I2C_BLOCK_DATA:
        return true;
    default:
        return false;
    }
}

bool reserved_register(int reg) {
    return reg >= EXPANDER_REGISTER_COUNT || reg % 4 == 3;
}

uint64_t monotonic_nanoseconds() {
    return static_cast<uint64_t>(monotonic_ns());
}

bool id_lines_settled(const ExpanderImage &image) {
    const char *text = getenv(ID_SETTLE_VARIABLE);
    const long microseconds = text != nullptr ? strtol(text, nullptr, 10) : DEFAULT_ID_SETTLE_US;
    return id_lines_settled_after(monotonic_nanoseconds() - strobe_change_time(image),
                                  microseconds);
}

// Stores an output register; a strobe change restarts the settling of the
// code lines.
bool store_register(int fd, ExpanderImage &image, int address, int offset, int reg, uint8_t value) {
    const bool strobe_change = drives_strobes(address, reg) && image[offset] != value;
    if (pwrite(fd, &value, 1, offset) != 1)
        return false;
    if (!strobe_change)
        return true;
    set_strobe_change_time(image, monotonic_nanoseconds());
    return pwrite(fd, image.data() + STROBE_TIME_OFFSET, 8, STROBE_TIME_OFFSET) == 8;
}

class I2cBusModel final : public DeviceModel {
  public:
    const char *name() const override { return "i2c1"; }
    bool handles_path(const char *path) const override {
        return strncmp(path, BUS_PREFIX, strlen(BUS_PREFIX)) == 0;
    }

    int open_device(const char *path, int flags) override {
        if (strcmp(path, BUS1_PATH) != 0)
            return fail(ENOENT);
        if (const int error = fault_for("i2c1.open"))
            return fail(error);
        // Transfers work on any open of an i2c-dev node, whatever its access mode.
        const int fd = open_backing_file(I2C1_EXPANDERS, O_RDWR | (flags & O_CLOEXEC));
        if (fd < 0)
            return -1;
        ExpanderImage image;
        if (!load_expander_image(fd, image)) {
            const int error = errno;
            real::close(fd);
            return fail(error);
        }
        return fd;
    }

    int ioctl(int fd, unsigned long request, void *argument) override {
        const unsigned code = request_code(request);
        switch (code) {
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE:
            return bind_address(fd, reinterpret_cast<uintptr_t>(argument));
        case I2C_FUNCS:
            return report_functions(argument);
        case I2C_SMBUS:
            return smbus(fd, argument);
        default: {
            char text[32];
            snprintf(text, sizeof text, "UNKNOWN code=0x%08x", code);
            log_request(text, ENOTTY);
            return fail(ENOTTY);
        }
        }
    }

    // Plain reads and writes are raw I2C messages; the expanders are only
    // spoken to with SMBus transfers.
    ssize_t read(int, void *, size_t count) override { return refuse_plain("read", count); }
    ssize_t write(int, const void *, size_t count) override { return refuse_plain("write", count); }

    int fcntl(int fd, int command, void *argument) override {
        if (command == F_SETFD)
            if (const int error = fault_for("i2c1.cloexec"))
                return fail(error);
        return real::fcntl(fd, command, argument);
    }

  private:
    static ssize_t refuse_plain(const char *what, size_t count) {
        log_request(std::string("PLAIN ") + what + " count=" + std::to_string(count), EOPNOTSUPP);
        return fail(EOPNOTSUPP);
    }

    static int bind_address(int fd, uintptr_t address) {
        char text[40];
        snprintf(text, sizeof text, "SLAVE addr=0x%lx", static_cast<unsigned long>(address));
        int error = address > LARGEST_7BIT_ADDRESS ? EINVAL : fault_for("i2c1.slave");
        if (error == 0 && lseek(fd, static_cast<off_t>(address), SEEK_SET) < 0)
            error = errno;
        log_request(text, error);
        return error != 0 ? fail(error) : 0;
    }

    static int report_functions(void *argument) {
        const int error = argument == nullptr ? EFAULT : 0;
        log_request("FUNCS", error);
        if (error != 0)
            return fail(error);
        const unsigned long functions = I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE_DATA;
        memcpy(argument, &functions, sizeof functions);
        return 0;
    }

    static int bound_address(int fd) {
        const off_t offset = lseek(fd, 0, SEEK_CUR);
        return offset < 0 ? -1 : static_cast<int>(offset);
    }

    static int smbus(int fd, void *argument) {
        if (argument == nullptr) {
            log_request("SMBUS", EFAULT);
            return fail(EFAULT);
        }
        i2c_smbus_ioctl_data request;
        memcpy(&request, argument, sizeof request);
        const int address = bound_address(fd);
        std::string text = "SMBUS" + hex_byte("addr", static_cast<unsigned>(address)) +
                           " rw=" + std::to_string(request.read_write) +
                           " size=" + std::to_string(request.size);
        if (!valid_smbus_size(request.size) ||
            (request.read_write != I2C_SMBUS_READ && request.read_write != I2C_SMBUS_WRITE)) {
            log_request(text, EINVAL);
            return fail(EINVAL);
        }
        if (request.size == I2C_SMBUS_QUICK) {
            int error = fault_for("i2c1.transfer");
            if (error == 0 && expander_block(address) < 0)
                error = ENXIO;
            log_request("QUICK" + hex_byte("addr", static_cast<unsigned>(address)), error);
            return error != 0 ? fail(error) : 0;
        }
        const bool needs_data =
            request.size != I2C_SMBUS_BYTE || request.read_write == I2C_SMBUS_READ;
        if (needs_data && request.data == nullptr) {
            log_request(text, EINVAL);
            return fail(EINVAL);
        }
        if (request.size != I2C_SMBUS_BYTE_DATA) {
            // The simulated adapter offers byte-data transfers only (see I2C_FUNCS).
            log_request(text, EOPNOTSUPP);
            return fail(EOPNOTSUPP);
        }
        return transfer_byte_data(fd, address, request.read_write == I2C_SMBUS_READ,
                                  request.command, request.data);
    }

    static int transfer_byte_data(int fd, int address, bool reading, uint8_t command,
                                  i2c_smbus_data *data) {
        // Bit 7 of the command byte asks the chip to auto-increment; a single
        // byte transfer is not affected by it.
        const int reg = command & 0x7F;
        std::string text = std::string(reading ? "READ" : "WRITE") +
                           hex_byte("addr", static_cast<unsigned>(address)) +
                           hex_byte("cmd", command) + " reg=" + std::to_string(reg);
        if (!reading)
            text += hex_byte("value", data->byte);
        int error = fault_for("i2c1.transfer");
        const int directed = fault_for(reading ? "i2c1.read" : "i2c1.write");
        if (error == 0)
            error = directed;
        const int block = expander_block(address);
        if (error == 0 && block < 0)
            error = ENXIO;
        if (error == 0 && reserved_register(reg))
            error = EIO;
        ExpanderImage image;
        if (error == 0 && !load_expander_image(fd, image))
            error = EIO;
        if (error == 0 && reading) {
            const uint8_t value = reg < OUTPUT_PORT0
                                      ? input_port(image, address, reg, id_lines_settled(image))
                                      : image[block + reg];
            data->byte = value;
            text += hex_byte("value", value);
        } else if (error == 0) {
            // The chip acknowledges writes to its input ports and ignores them.
            if (reg >= OUTPUT_PORT0 &&
                !store_register(fd, image, address, block + reg, reg, data->byte))
                error = EIO;
        }
        log_request(text, error);
        return error != 0 ? fail(error) : 0;
    }
};

} // namespace

DeviceModel &i2c_bus_model() {
    static I2cBusModel model;
    return model;
}

} // namespace boardsim
