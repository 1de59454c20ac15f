/*
 * fpgalib: access to the modulator board's FPGA (SPI registers and the
 * memory-bus window), its register map, the two I2C I/O expanders and the
 * board identification codes.
 *
 * Call fpgalib_init() once before anything else. Operations return 0 (or a
 * value) on success and -1 on failure; failures are written to the system log.
 * The library keeps process-wide state and is meant for single-threaded
 * callers or callers that serialise their calls.
 */
#ifndef FPGALIB_H
#define FPGALIB_H

#include <stdint.h>

#if defined(FPGALIB_BUILDING) && defined(__GNUC__)
#define FPGALIB_API __attribute__((visibility("default")))
#else
#define FPGALIB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- start-up and the memory-bus window ---- */

/* Opens the SPI register link and, once per process, maps the 0x80000-byte
 * window. writable: 0 read-only access, non-zero read-write. */
FPGALIB_API void fpgalib_init(int writable);

/* Window index i is the 16-bit register at byte offset 2 * i (0 to 262143).
 * Both return -1 without touching memory when the window is not mapped, the
 * index lies outside it, or (for a write) the window is mapped read-only. */
FPGALIB_API int fpgalib_mem_write16(int index, int value);
FPGALIB_API int fpgalib_mem_read16(int index);

/* ---- register map table ---- */

#define REGSPEC_MAX_FIELDS 17
#define REGSPEC_FPGA_COUNT 161

typedef struct RegSpecField {
    const char *name; /* NULL marks an empty slot; the list ends there */
    uint32_t first_bit;
    uint32_t bits;
    const char *desc;
} RegSpecField;

typedef struct RegSpec {
    const char *name;
    int32_t addr;
    int32_t bits;
    int32_t flag;
    const char *desc;
    RegSpecField fields[REGSPEC_MAX_FIELDS];
} RegSpec;

/* Exactly REGSPEC_FPGA_COUNT entries, by ascending address. */
FPGALIB_API extern const RegSpec regspec_fpga_table[REGSPEC_FPGA_COUNT];

/* Entry of a register address, or NULL. */
FPGALIB_API const RegSpec *fpgalib_regspec_find(int addr);
/* "0x%X (NAME)" or "0x%X (*unknown*)" in a static buffer that the next call
 * overwrites. */
FPGALIB_API const char *fpgalib_reg_name(int addr);

/* ---- SPI register operations ---- */

FPGALIB_API int fpgalib_reg_read(int addr);
FPGALIB_API int fpgalib_reg_write(int addr, int value);
FPGALIB_API int fpgalib_reg_read_words(int addr, uint16_t *values, int count);
FPGALIB_API int fpgalib_reg_write_words(int addr, const uint16_t *values, int count);
FPGALIB_API int fpgalib_reg_set_bit(int addr, unsigned bit, int on);
FPGALIB_API int fpgalib_reg_test_bit(int addr, unsigned bit);

/* ---- FPGA identity ---- */

FPGALIB_API int fpgalib_fpga_version(void);
FPGALIB_API int fpgalib_fpga_type(void);
FPGALIB_API int fpgalib_fpga_type_code(void);
FPGALIB_API int fpgalib_fpga_type2(void);

/* ---- I2C devices, I/O expanders and board identification ---- */

/* Opens an i2c-dev node read-write, binds the 7-bit slave address and marks
 * the descriptor close-on-exec. The descriptor is stored through fd (-1 after
 * a failure); returns 0, or -1 after logging why, with errno kept. */
FPGALIB_API int open_i2c_device(const char *path, int address, int *fd);
/* The same on "/dev/i2c-1" and "/dev/i2c-2". */
FPGALIB_API int open_i2c_bus1_device(int address, int *fd);
FPGALIB_API int open_i2c_bus2_device(int address, int *fd);

/* Expanders V171 (0x23) and V310 (0x22) on bus 1, pins 0 to 23. Each is
 * opened, and configured unless another process already did, at its first
 * use in the process. A failure returns -1 with errno saying why (EINVAL
 * for a pin out of range).
 * The pin's level, 1 or 0: */
FPGALIB_API int fpgalib_v171_read_pin(int pin);
FPGALIB_API int fpgalib_v310_read_pin(int pin);
/* Whether the chip's configuration makes the pin an input (1) or an output
 * (0): a write to an input's output latch changes nothing on the line. */
FPGALIB_API int fpgalib_v171_pin_is_input(int pin);
FPGALIB_API int fpgalib_v310_pin_is_input(int pin);
/* Drives the pin high when on is non-zero, else low; 0 on success. */
FPGALIB_API int fpgalib_v171_write_pin(int pin, int on);
FPGALIB_API int fpgalib_v310_write_pin(int pin, int on);

FPGALIB_API int fpgalib_pcb_rev(void);
FPGALIB_API int fpgalib_pcb_partlist(void);
FPGALIB_API int fpgalib_pcb_platform(void);
FPGALIB_API int fpgalib_pcb_manufacturer(void);
FPGALIB_API int fpgalib_pcb_cabled(void);

#ifdef __cplusplus
}
#endif

#endif /* FPGALIB_H */
