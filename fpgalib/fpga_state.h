// Process-wide state of the library: one instance of each, shared by the
// start-up, the window accessors, the SPI register operations and the
// identity queries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fpgalib {

inline constexpr const char *SPI_DEVICE_PATH = "/dev/spidev2.0";
inline constexpr const char *DSPMMU_PATH = "/proc/driver/dspmmu";
inline constexpr const char *WINDOW_ADDRESS_KEY = "GPMC_CS2_ADDR=";
inline constexpr uint32_t WINDOW_BYTES = 0x80000;
inline constexpr int WINDOW_REGISTERS = WINDOW_BYTES / 2;

extern int spi_fd;                    // "/dev/spidev2.0", -1 while closed
extern int mem_fd;                    // "/dev/mem"; once open the window is never set up again
extern volatile uint16_t *mem_window; // mapped window, null, or MAP_FAILED
extern bool mem_window_writable;      // protection the window was mapped with

// Register names for messages; the text lives until the next call.
inline constexpr size_t REG_NAME_BUF_SIZE = 132;
extern char reg_name_buf[REG_NAME_BUF_SIZE];

// Identity registers, read at most once with success; -1 while not known.
extern int fpga_version_cache;
extern int fpga_type_cache;
extern int fpga_type2_cache;

// The window address from one line of the proc file: the number behind the key
// (automatic base), or 0 when the line does not begin with the key.
uint32_t parse_window_address_line(const char *line);

} // namespace fpgalib
