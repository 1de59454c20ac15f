// The expanders' set-up, register and pin access, and the public pin calls.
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

namespace {

// `data` carries the byte both ways: the kernel takes it from there on a write and stores it there
// on a read. The result is ioctl's own, negative with errno set on failure.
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

// Only the low 8 bits of `value` reach the chip.
int expander_write_reg(IoExpander *expander, int reg, int value) {
    i2c_smbus_data data{};
    data.byte = static_cast<uint8_t>(value);
    return smbus_byte_data(expander->fd, I2C_SMBUS_WRITE, reg, &data);
}

// A successful read lies in 0 to 255, so a negative result can only mean failure. Register 12, for
// example, goes out as command 0x8C.
int expander_read_reg(IoExpander *expander, int reg) {
    i2c_smbus_data data{};
    // Bit 7 of the command byte selects auto-increment on these chips.
    if (smbus_byte_data(expander->fd, I2C_SMBUS_READ, (reg & 0x7F) | 0x80, &data) < 0)
        return -1;
    return data.byte;
}

// An open descriptor marks the set-up as done, so the chip is examined only once per process.
// After a failed open the descriptor is -1 and the next call tries again.
int expander_init(IoExpander *expander) {
    if (expander->fd >= 0)
        return 0;
    if (open_i2c_bus1_device(expander->i2c_addr, &expander->fd) != 0) {
        log_message(LOG_ERR, "Cannot init %s@0x%x: %m", expander->name, expander->i2c_addr);
        return -1;
    }
    // Registers outlive the process: a configured chip keeps the levels that
    // earlier programs set.
    const ExpanderSetup &setup = expander->setup;
    // A failed read gives -1, which matches neither chip's check value, so the chip is then
    // programmed as if fresh. V310 counts as configured when register 14 holds 0xC0.
    if (expander_read_reg(expander, setup.check_register) == setup.check_value)
        return 0;
    log_message(LOG_DEBUG, "%s: Initializing", expander->name);
    // Output levels first, so that no pin glitches when it becomes an output.
    for (int port = 0; port < 3; ++port)
        (void)expander_write_reg(expander, EXPANDER_OUTPUT_PORT0 + port, setup.outputs[port]);
    for (int port = 0; port < 3; ++port)
        (void)expander_write_reg(expander, EXPANDER_CONFIGURATION_PORT0 + port,
                                 setup.configuration[port]);
    // Zero polarity bits make the input registers report line levels uninverted.
    for (int port = 0; port < 3; ++port)
        (void)expander_write_reg(expander, EXPANDER_POLARITY_PORT0 + port, 0);
    return 0;
}

namespace {

// Bit `pin % 8` of the port register that holds `pin`, counted from
// `port0`; `what` names the bit in the failure message.
int read_pin_bit(IoExpander *expander, int pin, int port0, const char *what) {
    if (expander_init(expander) != 0)
        return -1;
    // Pin 13 is bit 5 of port 1: register 1 for its level, register 13 for its direction.
    const int reg = port0 + pin / 8;
    // Starting at -1 sends an invalid pin down the same logging path as a failed transfer.
    int value = -1;
    if (valid_pin(pin))
        value = expander_read_reg(expander, reg);
    else
        errno = EINVAL;
    if (value < 0) {
        log_message(LOG_ERR, "%s failed to read %s %d from register %d: %m", expander->name, what,
                    pin, reg);
        return -1;
    }
    return (value >> (pin % 8)) & 1;
}

} // namespace

int expander_read_pin(IoExpander *expander, int pin) {
    return read_pin_bit(expander, pin, EXPANDER_INPUT_PORT0, "pin");
}

int expander_pin_is_input(IoExpander *expander, int pin) {
    return read_pin_bit(expander, pin, EXPANDER_CONFIGURATION_PORT0, "the direction of pin");
}

// Changes one bit of the output latch by read-modify-write, so the port's other seven pins keep
// their latched levels.
int expander_write_pin(IoExpander *expander, int pin, int on) {
    if (const int result = expander_init(expander); result != 0)
        return result;
    const int reg = EXPANDER_OUTPUT_PORT0 + pin / 8;
    int written = -1;
    if (valid_pin(pin)) {
        // With V171's initial latch 0xFC in register 5, switching pin 9 on gives mask 0x02 and
        // writes 0xFE.
        const int mask = 1 << (pin % 8);
        const int value = expander_read_reg(expander, reg);
        if (value < 0)
            return -1;
        written = expander_write_reg(expander, reg, on ? (value | mask) : (value & ~mask));
    } else {
        errno = EINVAL;
    }
    if (written != 0) {
        log_message(LOG_ERR, "%s failed to %s bit %d in register %d: %m", expander->name,
                    on ? "set" : "clear", pin, reg);
        return -1;
    }
    return 0;
}

} // namespace fpgalib

using namespace fpgalib;

extern "C" int fpgalib_v171_read_pin(int pin) {
    return expander_read_pin(&state.v171, pin);
}

extern "C" int fpgalib_v310_read_pin(int pin) {
    return expander_read_pin(&state.v310, pin);
}

extern "C" int fpgalib_v171_pin_is_input(int pin) {
    return expander_pin_is_input(&state.v171, pin);
}

extern "C" int fpgalib_v310_pin_is_input(int pin) {
    return expander_pin_is_input(&state.v310, pin);
}

extern "C" int fpgalib_v171_write_pin(int pin, int on) {
    return expander_write_pin(&state.v171, pin, on);
}

// Pins 0 to 15 share their latches with the board-ID strobes: board_id_read() rewrites both ports
// whole when it strobes a code, replacing levels set here.
extern "C" int fpgalib_v310_write_pin(int pin, int on) {
    return expander_write_pin(&state.v310, pin, on);
}
