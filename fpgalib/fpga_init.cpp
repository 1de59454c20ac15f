// Start-up of FPGA access: the SPI register link and the memory-bus window.
#include "board_number.h"
#include "descriptor.h"
#include "fpga_log.h"
#include "fpga_state.h"
#include "fpgalib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

namespace fpgalib {

LibraryState state;

uint32_t parse_window_address_line(const char *line) {
    const size_t key_length = strlen(WINDOW_ADDRESS_KEY);
    if (strncmp(line, WINDOW_ADDRESS_KEY, key_length) != 0)
        return 0;
    return board_strtoul(line + key_length, nullptr, 0);
}

namespace {

// Reads the window's physical address from the proc file; 0 when it is not
// there (the reason has been reported).
uint32_t read_window_address() {
    FILE *proc = open_stream_for_reading(DSPMMU_PATH);
    if (proc == nullptr) {
        log_message(LOG_ERR, "Cannot open \"%s\": %m", DSPMMU_PATH);
        return 0;
    }
    char line[256];
    uint32_t address = 0;
    bool found = false;
    while (fgets(line, sizeof line, proc) != nullptr) {
        if (strncmp(line, WINDOW_ADDRESS_KEY, strlen(WINDOW_ADDRESS_KEY)) == 0) {
            address = parse_window_address_line(line);
            found = true;
            break;
        }
    }
    fclose(proc);
    // Address 0 doubles as the failure value, so a key line that yields 0 is reported like a
    // missing one.
    if (!found || address == 0)
        fprintf(stderr, "Could not find \"%s\" in file %s\n", WINDOW_ADDRESS_KEY, DSPMMU_PATH);
    return address;
}

// The address is read before /dev/mem is opened, so a failure there leaves `mem_fd` at -1 and a
// later fpgalib_init() tries again. Once the descriptor is open, even a failed mapping is final
// for the process.
void map_window(int writable) {
    const uint32_t address = read_window_address();
    if (address == 0)
        return;
    state.mem_fd = open_descriptor("/dev/mem", O_RDWR | O_SYNC);
    if (state.mem_fd < 0) {
        log_message(LOG_CRIT, "Cannot open /dev/mem: %m");
        return;
    }
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    // Braces around the offset compile only if off_t can hold every uint32_t, so a high address
    // cannot turn negative.
    void *window =
        mmap(nullptr, WINDOW_BYTES, protection, MAP_SHARED, state.mem_fd, off_t{address});
    // Stored before the check, so a failed mapping leaves MAP_FAILED here; window_refusal() tests
    // for it as well as for null.
    state.mem_window = static_cast<volatile uint16_t *>(window);
    if (window == MAP_FAILED) {
        log_message(LOG_CRIT, "fpgalib_init: mmap64(len = %zu, addr = 0x%x) failed: %m",
                    size_t{WINDOW_BYTES}, address);
        return;
    }
    state.mem_window_writable = writable != 0;
}

// Indexed by WindowRefusal, so the texts must keep the order of that enum.
constexpr const char *REFUSAL_TEXT[REFUSAL_CAUSES] = {
    "window not mapped", "index outside the window", "window mapped read-only"};

// The cause that refuses an access at `index`, or REFUSAL_CAUSES when none does.
int window_refusal(int index, bool writing) {
    if (state.mem_window == nullptr || state.mem_window == MAP_FAILED)
        return WINDOW_NOT_MAPPED;
    // The window holds 0x80000 / 2 = 262144 registers, so 262143 is the last valid index.
    if (index < 0 || index >= WINDOW_REGISTERS)
        return INDEX_OUTSIDE;
    if (writing && !state.mem_window_writable)
        return WINDOW_READ_ONLY;
    return REFUSAL_CAUSES;
}

void report_refusal(const char *operation, int index, int cause, bool (&reported)[REFUSAL_CAUSES]) {
    // The flag belongs to the cause, not the index: after one bad index is logged, other bad
    // indexes in the same operation fail silently.
    if (reported[cause])
        return;
    reported[cause] = true;
    log_message(LOG_ERR, "%s(%d): %s", operation, index, REFUSAL_TEXT[cause]);
}

} // namespace
} // namespace fpgalib

using namespace fpgalib;

// May be called again: the SPI link is closed and reopened with the new access mode, while an
// opened /dev/mem is kept. If the SPI device cannot be opened, the window is not set up either.
extern "C" void fpgalib_init(int writable) {
    uint8_t mode = 0;
    if (state.spi_fd >= 0)
        close(state.spi_fd);
    state.spi_fd = open_descriptor(SPI_DEVICE_PATH, writable ? O_RDWR : O_RDONLY);
    if (state.spi_fd < 0) {
        log_message(LOG_ERR, "Cannot open \"%s\": %m", SPI_DEVICE_PATH);
        return;
    }
    // A failure here is only logged; start-up carries on with the link open.
    if (ioctl(state.spi_fd, SPI_IOC_WR_MODE, &mode) < 0)
        log_message(LOG_ERR, "Cannot set SPI mode %d for %s: %m", mode, SPI_DEVICE_PATH);
    // The window keeps its first protection: fpgalib_init(0) followed by fpgalib_init(1) reopens
    // SPI read-write, but a window already mapped still refuses writes.
    if (state.mem_fd >= 0)
        return;
    map_window(writable);
}

extern "C" int fpgalib_mem_write16(int index, int value) {
    const int cause = window_refusal(index, true);
    if (cause != REFUSAL_CAUSES) {
        report_refusal("fpgalib_mem_write16", index, cause, state.write_refusal_reported);
        return -1;
    }
    // Only the low 16 bits are stored: 0x12345 writes 0x2345.
    state.mem_window[index] = static_cast<uint16_t>(value);
    return 0;
}

extern "C" int fpgalib_mem_read16(int index) {
    const int cause = window_refusal(index, false);
    if (cause != REFUSAL_CAUSES) {
        report_refusal("fpgalib_mem_read16", index, cause, state.read_refusal_reported);
        return -1;
    }
    // The unsigned 16-bit value widens to 0 to 65535, so a register holding 0xFFFF is distinct
    // from the -1 of a refusal.
    return state.mem_window[index];
}
