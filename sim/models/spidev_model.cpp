// /dev/spidev2.0, the FPGA's SPI register link. The register file of 16-bit
// registers is the backing file itself (fpga_regs.bin, register n at byte 2n,
// little-endian), so a test can preset and inspect it.
//
// A transfer is a run of 32-bit words, each a command for the FPGA:
//   bits 31..18 register address, 17 write, 16 zero, 15..0 data.
// A read returns the register in the low half of the word received in the
// same position; the upper half echoes the command, so that a reader which
// forgets to mask it shows up.
#include "models/device_model.h"

#include "interpose/real_libc.h"
#include "state/faults.h"
#include "state/state_dir.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace boardsim {
namespace {

constexpr uint32_t SPEED_HZ = 8000000;
constexpr uint8_t BITS_PER_WORD = 32;
constexpr uint32_t SPIDEV_BUFFER_BYTES = 4096; // spidev's default bufsiz

struct SpiCommand {
    int address;
    bool write;
    uint16_t data;
};

SpiCommand decode(uint32_t word) {
    return {static_cast<int>(word >> 18), (word & 0x20000) != 0, static_cast<uint16_t>(word)};
}

// Why the record is not one this FPGA link accepts, or null. The link runs
// at one speed and word size only, and every transfer needs both buffers.
std::string record_problem(const spi_ioc_transfer &transfer) {
    char text[128];
    text[0] = '\0';
    if (transfer.bits_per_word != BITS_PER_WORD)
        snprintf(text, sizeof text, "bits_per_word=%u", transfer.bits_per_word);
    else if (transfer.speed_hz != SPEED_HZ)
        snprintf(text, sizeof text, "speed_hz=%u", transfer.speed_hz);
    else if (transfer.len % 4 != 0)
        snprintf(text, sizeof text, "len=%u not a multiple of 4", transfer.len);
    else if (transfer.len > 0 && (transfer.tx_buf == 0 || transfer.rx_buf == 0))
        snprintf(text, sizeof text, "len=%u without %s buffer", transfer.len,
                 transfer.tx_buf == 0 ? "transmit" : "receive");
    else if (transfer.delay_usecs != 0 || transfer.cs_change != 0 || transfer.tx_nbits != 0 ||
             transfer.rx_nbits != 0 || transfer.word_delay_usecs != 0 || transfer.pad != 0)
        snprintf(text, sizeof text,
                 "delay_usecs=%u cs_change=%u tx_nbits=%u rx_nbits=%u word_delay_usecs=%u",
                 transfer.delay_usecs, transfer.cs_change, transfer.tx_nbits, transfer.rx_nbits,
                 transfer.word_delay_usecs);
    return text;
}

void append_hex_list(std::string &line, const char *label, const uint32_t *items, size_t count,
                     int digits) {
    line += label;
    for (size_t i = 0; i < count; ++i) {
        char item[16];
        snprintf(item, sizeof item, "%s0x%0*x", i == 0 ? "" : ",", digits, items[i]);
        line += item;
    }
}

// Whether every word carries the same command half, as the library's runs do.
bool aimed_at_one_register(const uint32_t *sent, size_t count) {
    if (count == 0 || (sent[0] & 0x10000) != 0)
        return false;
    for (size_t i = 1; i < count; ++i)
        if (sent[i] >> 16 != sent[0] >> 16)
            return false;
    return true;
}

// "spi TRANSFER len=8 write addr=0x88 values=0x1234,0x5678" for a run aimed
// at one register ("sent=" for the data half of a read), else the raw words.
std::string describe_words(const uint32_t *sent, size_t count) {
    char text[64];
    snprintf(text, sizeof text, "spi TRANSFER len=%zu", count * 4);
    std::string line = text;
    if (count == 0)
        return line;
    if (!aimed_at_one_register(sent, count)) {
        append_hex_list(line, " words=", sent, count, 8);
        return line;
    }
    const SpiCommand first = decode(sent[0]);
    snprintf(text, sizeof text, " %s addr=0x%x", first.write ? "write" : "read", first.address);
    line += text;
    uint32_t data[SPIDEV_BUFFER_BYTES / 4];
    for (size_t i = 0; i < count; ++i)
        data[i] = sent[i] & 0xFFFF;
    append_hex_list(line, first.write ? " values=" : " sent=", data, count, 4);
    return line;
}

class SpidevModel final : public DeviceModel {
  public:
    const char *name() const override { return "spi"; }
    bool handles_path(const char *path) const override {
        return strcmp(path, "/dev/spidev2.0") == 0;
    }

    int open_device(const char *, int flags) override {
        if (const int error = fault_for("spi.open")) {
            errno = error;
            return -1;
        }
        // Transfers work on any open of a spidev node, whatever its access mode;
        // the mode asked for is logged, so that tests can see which one it was.
        const int fd = open_backing_file(FPGA_REGISTERS, O_RDWR | (flags & O_CLOEXEC));
        if (fd >= 0) {
            append_line(EVENTS_LOG, std::string("spi OPEN access=") + access_text(flags));
            const off_t size = FPGA_REGISTER_COUNT * 2;
            struct stat status {};
            if (fstat(fd, &status) == 0 && status.st_size < size)
                (void)!ftruncate(fd, size);
        }
        return fd;
    }

    int ioctl(int fd, unsigned long request, void *argument) override {
        const unsigned code = request_code(request);
        if (code == request_code(SPI_IOC_WR_MODE)) {
            if (argument == nullptr)
                return fail(EFAULT);
            uint8_t mode;
            memcpy(&mode, argument, 1);
            char text[48];
            snprintf(text, sizeof text, "spi WR_MODE mode=%u", mode);
            append_line(EVENTS_LOG, text);
            if (const int error = fault_for("spi.mode"))
                return fail(error);
            return 0;
        }
        // Only single-record messages are modelled: the library sends no other.
        if (code == request_code(SPI_IOC_MESSAGE(1))) {
            if (argument == nullptr)
                return fail(EFAULT);
            spi_ioc_transfer transfer;
            memcpy(&transfer, argument, sizeof transfer);
            return transfer_words(fd, transfer);
        }
        char text[48];
        snprintf(text, sizeof text, "spi UNKNOWN code=0x%08x", code);
        append_line(EVENTS_LOG, text);
        return fail(ENOTTY);
    }

    void before_close(int) override { append_line(EVENTS_LOG, "spi CLOSE"); }

  private:
    static const char *access_text(int flags) {
        switch (flags & O_ACCMODE) {
        case O_RDONLY:
            return "r";
        case O_WRONLY:
            return "w";
        default:
            return "rw";
        }
    }

    static int fail(int error) {
        errno = error;
        return -1;
    }

    // Returns the bytes transferred, as spidev does.
    static int transfer_words(int fd, const spi_ioc_transfer &transfer) {
        if (transfer.len > SPIDEV_BUFFER_BYTES) {
            append_line(EVENTS_LOG, "spi TRANSFER refused: len=" + std::to_string(transfer.len) +
                                        " exceeds the buffer");
            return fail(EMSGSIZE);
        }
        if (const std::string problem = record_problem(transfer); !problem.empty()) {
            append_line(EVENTS_LOG, "spi TRANSFER refused: " + problem);
            return fail(EINVAL);
        }
        const size_t count = transfer.len / 4;
        uint32_t sent[SPIDEV_BUFFER_BYTES / 4];
        if (count > 0)
            memcpy(sent, reinterpret_cast<const void *>(static_cast<uintptr_t>(transfer.tx_buf)),
                   transfer.len);
        std::string line = describe_words(sent, count);
        if (const int error = fault_for("spi.transfer")) {
            append_line(EVENTS_LOG, line + " failed: " + strerror(error));
            return fail(error);
        }
        uint32_t received[SPIDEV_BUFFER_BYTES / 4];
        for (size_t i = 0; i < count; ++i) {
            const SpiCommand command = decode(sent[i]);
            received[i] = (sent[i] & 0xFFFF0000) | read_register(fd, command.address);
            if (command.write)
                write_register(fd, command.address, command.data);
        }
        if (count > 0) {
            memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(transfer.rx_buf)), received,
                   transfer.len);
            if (aimed_at_one_register(sent, count) && !decode(sent[0]).write) {
                uint32_t values[SPIDEV_BUFFER_BYTES / 4];
                for (size_t i = 0; i < count; ++i)
                    values[i] = received[i] & 0xFFFF;
                append_hex_list(line, " values=", values, count, 4);
            }
        }
        append_line(EVENTS_LOG, line);
        return static_cast<int>(transfer.len);
    }

    static uint16_t read_register(int fd, int address) {
        uint8_t bytes[2] = {0, 0};
        (void)!pread(fd, bytes, 2, static_cast<off_t>(address) * 2);
        return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    }

    static void write_register(int fd, int address, uint16_t value) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        (void)!pwrite(fd, bytes, 2, static_cast<off_t>(address) * 2);
    }
};

} // namespace

DeviceModel &spidev_model() {
    static auto *model = new SpidevModel;
    return *model;
}

} // namespace boardsim
