#include "io_expanders.h"

#include "fpga_log.h"
#include "fpgalib.h"
#include "i2c_device.h"

#include <cerrno>
#include <cstdint>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <syslog.h>

namespace fpgalib {

IoExpander expander_v171 = {0x23, -1};
IoExpander expander_v310 = {0x22, -1};

namespace {

// What a configured expander holds, and the register that tells whether it is.
struct ExpanderSetup {
    int check_register;
    int check_value;
    uint8_t outputs[3];
    uint8_t configuration[3];
};

// V171: every pin an output, pins 8 and 9 low. V310: the board-ID lines and
// pins 22-23 are inputs; the strobes (pins 6-8) idle high.
constexpr ExpanderSetup V171_SETUP = {12, 0x00, {0xFF, 0xFC, 0xFF}, {0x00, 0x00, 0x00}};
constexpr ExpanderSetup V310_SETUP = {14, 0xC0, {0xFF, 0xFF, 0xC5}, {0x3F, 0xFE, 0xC0}};

const ExpanderSetup &setup_of(const IoExpander *expander) {
    return expander == &expander_v171 ? V171_SETUP : V310_SETUP;
}

int smbus_byte_data(int fd, uint8_t read_write, int command, i2c_smbus_data *data) {
    i2c_smbus_ioctl_data request{};
    request.read_write = read_write;
    request.command = static_cast<uint8_t>(command);
    request.size = I2C_SMBUS_BYTE_DATA;
    request.data = data;
    return ioctl(fd, I2C_SMBUS, &request);
}

bool valid_pin(int pin) {
    return pin >= 0 && pin < EXPANDER_PINS;
}

} // namespace

const char *expander_name(const IoExpander *expander) {
    return expander == &expander_v171 ? "V171" : "V310";
}

int expander_open(IoExpander *expander) {
    return open_i2c_bus1_device(expander->i2c_addr, &expander->fd);
}

int expander_write_reg(IoExpander *expander, int reg, int value) {
    i2c_smbus_data data{};
    data.byte = static_cast<uint8_t>(value);
    return smbus_byte_data(expander->fd, I2C_SMBUS_WRITE, reg, &data);
}

int expander_read_reg(IoExpander *expander, int reg) {
    i2c_smbus_data data{};
    // Bit 7 of the command byte selects auto-increment on these chips.
    if (smbus_byte_data(expander->fd, I2C_SMBUS_READ, (reg & 0x7F) | 0x80, &data) < 0)
        return -1;
    return data.byte;
}

int expander_init(IoExpander *expander) {
    if (expander->fd >= 0)
        return 0;
    if (expander_open(expander) != 0) {
        log_message(LOG_ERR, "Cannot init %s@0x%x: %m", expander_name(expander),
                    expander->i2c_addr);
        return -1;
    }
    // Registers outlive the process: a configured chip keeps the levels that
    // earlier programs set.
    const ExpanderSetup &setup = setup_of(expander);
    if (expander_read_reg(expander, setup.check_register) == setup.check_value)
        return 0;
    log_message(LOG_DEBUG, "%s: Initializing", expander_name(expander));
    // Output levels first, so that no pin glitches when it becomes an output.
    for (int port = 0; port < 3; ++port)
        (void)expander_write_reg(expander, EXPANDER_OUTPUT_PORT0 + port, setup.outputs[port]);
    for (int port = 0; port < 3; ++port)
        (void)expander_write_reg(expander, EXPANDER_CONFIGURATION_PORT0 + port,
                                 setup.configuration[port]);
    for (int port = 0; port < 3; ++port)
        (void)expander_write_reg(expander, EXPANDER_POLARITY_PORT0 + port, 0);
    return 0;
}

int expander_read_pin(IoExpander *expander, int pin) {
    if (expander_init(expander) != 0)
        return -1;
    const int reg = EXPANDER_INPUT_PORT0 + pin / 8;
    const int bit = pin % 8;
    int value = -1;
    if (valid_pin(pin))
        value = expander_read_reg(expander, reg);
    else
        errno = EINVAL;
    if (value < 0) {
        log_message(LOG_ERR, "%s failed to read pin %d from register %d: %m",
                    expander_name(expander), pin, reg);
        return -1;
    }
    return (value >> bit) & 1;
}

int expander_write_pin(IoExpander *expander, int pin, int on) {
    if (const int result = expander_init(expander); result != 0)
        return result;
    const int reg = EXPANDER_OUTPUT_PORT0 + pin / 8;
    int written = -1;
    if (valid_pin(pin)) {
        const int mask = 1 << (pin % 8);
        const int value = expander_read_reg(expander, reg);
        if (value < 0)
            return -1;
        written = expander_write_reg(expander, reg, on ? (value | mask) : (value & ~mask));
    } else {
        errno = EINVAL;
    }
    if (written != 0) {
        log_message(LOG_ERR, "%s failed to %s bit %d in register %d: %m", expander_name(expander),
                    on ? "set" : "clear", pin, reg);
        return -1;
    }
    return 0;
}

} // namespace fpgalib

using namespace fpgalib;

extern "C" int fpgalib_v171_read_pin(int pin) {
    return expander_read_pin(&expander_v171, pin);
}

extern "C" int fpgalib_v310_read_pin(int pin) {
    return expander_read_pin(&expander_v310, pin);
}

extern "C" int fpgalib_v171_write_pin(int pin, int on) {
    return expander_write_pin(&expander_v171, pin, on);
}

extern "C" int fpgalib_v310_write_pin(int pin, int on) {
    return expander_write_pin(&expander_v310, pin, on);
}
