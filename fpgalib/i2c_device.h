// i2c-dev access: a descriptor of a bus node bound to one slave address. The
// operations are public (fpgalib.h); other programs on the board use them.
#pragma once

#include "fpgalib.h"

namespace fpgalib {

inline constexpr const char *I2C_BUS1_PATH = "/dev/i2c-1";
inline constexpr const char *I2C_BUS2_PATH = "/dev/i2c-2";

} // namespace fpgalib
