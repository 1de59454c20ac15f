// i2c-dev access: a descriptor of a bus node bound to one slave address.
#pragma once

namespace fpgalib {

inline constexpr const char *I2C_BUS1_PATH = "/dev/i2c-1";
inline constexpr const char *I2C_BUS2_PATH = "/dev/i2c-2";

// Opens `path` read-write, binds `address` and marks the descriptor
// close-on-exec. Stores the descriptor (-1 after a failure) through `fd`;
// returns 0, or -1 after logging why.
int open_i2c_device(const char *path, int address, int *fd);
int open_i2c_bus1_device(int address, int *fd);
int open_i2c_bus2_device(int address, int *fd);

} // namespace fpgalib
