// FPGA registers over the SPI link. Every transfer is one run of 32-bit words
// aimed at one register, submitted as a single request with chip select held.
#include "fpga_log.h"
#include "fpga_state.h"
#include "fpgalib.h"

#include <alloca.h>
#include <cerrno>
#include <cstddef>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <syslog.h>

namespace fpgalib {
namespace {

constexpr int SPI_WRITE = 2;
constexpr int SPI_READ = 0;
constexpr uint32_t SPI_SPEED_HZ = 8000000;
constexpr uint8_t SPI_BITS_PER_WORD = 32;
// One transfer must fit spidev's default buffer of 4096 bytes.
constexpr int SPI_MAX_WORDS = 4096 / 4;

// Bits 31..18: register address, 17: write, 16: zero, 15..0: data.
constexpr uint32_t spi_word(int address, int write_flag, uint16_t data) {
    const uint32_t command =
        (static_cast<uint32_t>(address) << 2) | static_cast<uint32_t>(write_flag);
    return (command & 0xFFFF) << 16 | data;
}
static_assert(spi_word(0x88, SPI_WRITE, 0x1234) == 0x02221234);
static_assert(spi_word(0x4000 + 1, SPI_READ, 0) == 0x00040000);

// The mask of one bit of a 16-bit register; 0 for bit numbers beyond it.
constexpr unsigned bit_mask(unsigned bit) {
    return bit < 16 ? 1u << bit : 0u;
}

// `values` is only written for a read (write_flag 0), and only on success.
int spi_transfer(int address, uint16_t *values, int write_flag, int count) {
    if (count < 0 || count > SPI_MAX_WORDS) {
        log_message(LOG_ERR,
                    "SPI transfer of %d words for reg %s refused: one transfer carries 0 to %d",
                    count, fpgalib_reg_name(address), SPI_MAX_WORDS);
        errno = EINVAL;
        return -1;
    }
    // On the stack, sized per call: no heap on a register access, and the
    // bound above keeps both buffers within 8 KiB.
    const size_t bytes = 4 * static_cast<size_t>(count);
    auto *sent = static_cast<uint32_t *>(alloca(bytes));
    auto *received = static_cast<uint32_t *>(alloca(bytes));
    for (int i = 0; i < count; ++i)
        sent[i] = spi_word(address, write_flag, values[i]);

    spi_ioc_transfer transfer{};
    transfer.tx_buf = reinterpret_cast<uintptr_t>(sent);
    transfer.rx_buf = reinterpret_cast<uintptr_t>(received);
    transfer.len = static_cast<uint32_t>(bytes);
    transfer.speed_hz = SPI_SPEED_HZ;
    transfer.bits_per_word = SPI_BITS_PER_WORD;
    if (ioctl(state.spi_fd, SPI_IOC_MESSAGE(1), &transfer) < 0) {
        const int error = errno;
        const char *name = fpgalib_reg_name(address);
        errno = error;
        log_message(LOG_ERR, "ioctl(\"%s\", SPI_IOC_MESSAGE(1) - %s, %d) for reg %s failed: %m",
                    SPI_DEVICE_PATH, write_flag != 0 ? "write" : "read", static_cast<int>(bytes),
                    name);
        return -1;
    }
    if (write_flag == SPI_READ)
        for (int i = 0; i < count; ++i)
            values[i] = static_cast<uint16_t>(received[i] & 0xFFFF);
    return 0;
}

} // namespace
} // namespace fpgalib

using fpgalib::spi_transfer;

extern "C" int fpgalib_reg_read(int addr) {
    uint16_t value = 0;
    if (spi_transfer(addr, &value, fpgalib::SPI_READ, 1) != 0)
        return -1;
    return value;
}

extern "C" int fpgalib_reg_write(int addr, int value) {
    uint16_t word = static_cast<uint16_t>(value & 0xFFFF);
    return spi_transfer(addr, &word, fpgalib::SPI_WRITE, 1);
}

extern "C" int fpgalib_reg_read_words(int addr, uint16_t *values, int count) {
    return spi_transfer(addr, values, fpgalib::SPI_READ, count);
}

extern "C" int fpgalib_reg_write_words(int addr, const uint16_t *values, int count) {
    // A write never stores into the caller's array.
    return spi_transfer(addr, const_cast<uint16_t *>(values), fpgalib::SPI_WRITE, count);
}

extern "C" int fpgalib_reg_set_bit(int addr, unsigned bit, int on) {
    const int value = fpgalib_reg_read(addr);
    if (value < 0)
        return -1;
    const unsigned mask = fpgalib::bit_mask(bit);
    const unsigned updated =
        on != 0 ? static_cast<unsigned>(value) | mask : static_cast<unsigned>(value) & ~mask;
    return fpgalib_reg_write(addr, static_cast<int>(updated & 0xFFFF));
}

extern "C" int fpgalib_reg_test_bit(int addr, unsigned bit) {
    const int value = fpgalib_reg_read(addr);
    if (value < 0)
        return -1;
    return bit < 16 ? (value >> bit) & 1 : 0;
}
