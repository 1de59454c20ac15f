// The two 24-bit I/O expanders on I2C bus 1. Pin p (0 to 23) is bit p % 8 of
// port p / 8; each port has an input, an output, a polarity and a
// configuration register (a set configuration bit makes the pin an input).
#pragma once

namespace fpgalib {

struct IoExpander {
    int i2c_addr; // 7-bit slave address
    int fd;       // i2c-dev descriptor; -1 while not open in this process
};

extern IoExpander expander_v171;
extern IoExpander expander_v310; // also carries the board-ID lines

inline constexpr int EXPANDER_INPUT_PORT0 = 0;
inline constexpr int EXPANDER_OUTPUT_PORT0 = 4;
inline constexpr int EXPANDER_POLARITY_PORT0 = 8;
inline constexpr int EXPANDER_CONFIGURATION_PORT0 = 12;
inline constexpr int EXPANDER_PINS = 24;

// "V171" for expander_v171, "V310" for any other record.
const char *expander_name(const IoExpander *expander);

int expander_open(IoExpander *expander);
// Opens the expander at its first use in the process and configures it unless
// another process already has; 0, or -1 when it cannot be opened.
int expander_init(IoExpander *expander);
// One SMBus byte-data transfer; neither reports anything.
int expander_read_reg(IoExpander *expander, int reg);
int expander_write_reg(IoExpander *expander, int reg, int value);
int expander_read_pin(IoExpander *expander, int pin);
int expander_write_pin(IoExpander *expander, int pin, int on);

} // namespace fpgalib
