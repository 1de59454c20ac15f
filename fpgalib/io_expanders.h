// The two 24-bit I/O expanders on I2C bus 1. Pin p (0 to 23) is bit p % 8 of
// port p / 8; each port has an input, an output, a polarity and a
// configuration register (a set configuration bit makes the pin an input).
// The expander records (address, descriptor, name, set-up) are in the
// library state.
#pragma once

#include "fpga_state.h"

namespace fpgalib {

inline constexpr int EXPANDER_INPUT_PORT0 = 0;
inline constexpr int EXPANDER_OUTPUT_PORT0 = 4;
inline constexpr int EXPANDER_POLARITY_PORT0 = 8;
inline constexpr int EXPANDER_CONFIGURATION_PORT0 = 12;
inline constexpr int EXPANDER_PINS = 24;

// Opens the expander at its first use in the process and configures it unless
// another process already has; 0, or -1 when it cannot be opened.
int expander_init(IoExpander *expander);
// One SMBus byte-data transfer; neither reports anything.
int expander_read_reg(IoExpander *expander, int reg);
int expander_write_reg(IoExpander *expander, int reg, int value);
int expander_read_pin(IoExpander *expander, int pin);
// 1 when the chip's configuration makes `pin` an input, 0 for an output.
int expander_pin_is_input(IoExpander *expander, int pin);
int expander_write_pin(IoExpander *expander, int pin, int on);

} // namespace fpgalib
