// The library's process-wide state in one record: the SPI link, the memory-bus
// window, the identity and board-code caches and the two expanders. A fresh
// process starts from LibraryState{}; the tests reset it the same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fpgalib {

inline constexpr const char *SPI_DEVICE_PATH = "/dev/spidev2.0";
inline constexpr const char *DSPMMU_PATH = "/proc/driver/dspmmu";
inline constexpr const char *WINDOW_ADDRESS_KEY = "GPMC_CS2_ADDR=";
inline constexpr uint32_t WINDOW_BYTES = 0x80000;
inline constexpr int WINDOW_REGISTERS = WINDOW_BYTES / 2;

// What a configured expander holds, and the register that tells whether it is.
struct ExpanderSetup {
    int check_register;
    int check_value;
    uint8_t outputs[3];
    uint8_t configuration[3];
};

// One 24-bit I/O expander on I2C bus 1.
struct IoExpander {
    const char *name;    // in messages: "V171", "V310"
    int i2c_addr;        // 7-bit slave address
    ExpanderSetup setup; // what expander_init() programs into a fresh chip
    int fd;              // i2c-dev descriptor; -1 while not open in this process
};

// V171: every pin an output, pins 8 and 9 low. V310: the board-ID lines and
// pins 22-23 are inputs; the strobes (pins 6-8) idle high.
inline constexpr IoExpander EXPANDER_V171 = {
    "V171", 0x23, {12, 0x00, {0xFF, 0xFC, 0xFF}, {0x00, 0x00, 0x00}}, -1};
inline constexpr IoExpander EXPANDER_V310 = {
    "V310", 0x22, {14, 0xC0, {0xFF, 0xFF, 0xC5}, {0x3F, 0xFE, 0xC0}}, -1};

// Why an access to the window is refused; each cause is logged once per
// operation and process.
enum WindowRefusal { WINDOW_NOT_MAPPED, INDEX_OUTSIDE, WINDOW_READ_ONLY, REFUSAL_CAUSES };

// Register names for messages; the text lives until the next call.
inline constexpr size_t REG_NAME_BUF_SIZE = 132;

struct LibraryState {
    int spi_fd = -1; // SPI_DEVICE_PATH, -1 while closed
    int mem_fd = -1; // "/dev/mem"; once open the window is never set up again
    volatile uint16_t *mem_window = nullptr; // mapped window, null, or MAP_FAILED
    bool mem_window_writable = false;        // protection the window was mapped with
    bool read_refusal_reported[REFUSAL_CAUSES] = {};
    bool write_refusal_reported[REFUSAL_CAUSES] = {};

    // Identity registers, read at most once with success; -1 while not known.
    int fpga_version = -1;
    int fpga_type = -1;
    int fpga_type2 = -1;

    // Board codes, each -1 until known; a negative value taken from the
    // environment is not treated as known.
    int pcb_rev = -1;
    int pcb_partlist = -1;
    int pcb_platform = -1;
    int pcb_manufacturer = -1;
    int pcb_cabled = -1;

    IoExpander v171 = EXPANDER_V171;
    IoExpander v310 = EXPANDER_V310; // also carries the board-ID lines

    char reg_name_buf[REG_NAME_BUF_SIZE] = {};
};

extern LibraryState state;

// The window address from one line of the proc file: the number behind the key
// (automatic base), or 0 when the line does not begin with the key.
uint32_t parse_window_address_line(const char *line);

} // namespace fpgalib
