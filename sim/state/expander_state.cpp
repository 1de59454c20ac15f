// The expanders' registers as a state file, shared by every process of a run.
#include "state/expander_state.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace boardsim {
namespace {

constexpr std::array<uint8_t, BOARD_CODE_COUNT> DEFAULT_BOARD_CODES = {2, 0x15, 0x09, 0x03, 0};

// Board-ID strobes of the expander at 0x22: output pin and the code it selects.
struct Strobe {
    int pin;
    BoardCode code;
};
constexpr Strobe STROBES[] = {{6, BOARD_PARTLIST}, {7, BOARD_PLATFORM}, {8, BOARD_MANUFACTURER}};
constexpr int REVISION_FIRST_PIN = 0;
constexpr int REVISION_PINS = 6;
constexpr int CODE_FIRST_PIN = 9;
constexpr int CODE_PINS = 7;

bool bit_of(const uint8_t *registers, int first_register, int pin) {
    return ((registers[first_register + pin / 8] >> (pin % 8)) & 1) != 0;
}

bool driven_low(const uint8_t *registers, int pin) {
    return !bit_of(registers, CONFIGURATION_PORT0, pin) && !bit_of(registers, OUTPUT_PORT0, pin);
}

// The seven code lines as the selected strobes pull them: a line is low
// (active) when any strobe that is low selects a code with that bit set.
unsigned active_code_lines(const ExpanderImage &image, const uint8_t *registers) {
    const uint8_t *codes = image.data() + BOARD_CODES_OFFSET;
    unsigned active = 0;
    for (const Strobe &strobe : STROBES) {
        if (!driven_low(registers, strobe.pin))
            continue;
        unsigned code = codes[strobe.code];
        if (strobe.code == BOARD_PLATFORM)
            code = (code & 0x3F) | (codes[BOARD_CABLED] != 0 ? 0x40 : 0);
        active |= code;
    }
    return active & ((1U << CODE_PINS) - 1);
}

// What the board puts on an input pin; unwired pins are pulled high.
bool wired_level(const ExpanderImage &image, int address, const uint8_t *registers, int pin,
                 bool lines_settled) {
    if (address != EXPANDER_V310_ADDRESS)
        return true;
    if (pin >= REVISION_FIRST_PIN && pin < REVISION_FIRST_PIN + REVISION_PINS)
        return ((image[BOARD_CODES_OFFSET + BOARD_REV] >> (pin - REVISION_FIRST_PIN)) & 1) != 0;
    if (pin >= CODE_FIRST_PIN && pin < CODE_FIRST_PIN + CODE_PINS)
        return !lines_settled ||
               ((active_code_lines(image, registers) >> (pin - CODE_FIRST_PIN)) & 1) == 0;
    return true;
}

} // namespace

int expander_block(int address) {
    if (address == EXPANDER_V310_ADDRESS)
        return 0;
    if (address == EXPANDER_V171_ADDRESS)
        return EXPANDER_REGISTER_COUNT;
    return -1;
}

ExpanderImage power_on_image() {
    ExpanderImage image{};
    for (const int address : {EXPANDER_V310_ADDRESS, EXPANDER_V171_ADDRESS}) {
        uint8_t *registers = image.data() + expander_block(address);
        for (int port = 0; port < 3; ++port) {
            registers[OUTPUT_PORT0 + port] = 0xFF;
            registers[POLARITY_PORT0 + port] = 0x00;
            registers[CONFIGURATION_PORT0 + port] = 0xFF;
        }
    }
    for (int code = 0; code < BOARD_CODE_COUNT; ++code)
        image[BOARD_CODES_OFFSET + code] = DEFAULT_BOARD_CODES[code];
    return image;
}

bool drives_strobes(int address, int reg) {
    return address == EXPANDER_V310_ADDRESS &&
           (reg == OUTPUT_PORT0 + STROBES[0].pin / 8 || reg == OUTPUT_PORT0 + STROBES[2].pin / 8);
}

uint64_t strobe_change_time(const ExpanderImage &image) {
    uint64_t nanoseconds = 0;
    for (int i = 7; i >= 0; --i)
        nanoseconds = (nanoseconds << 8) | image[STROBE_TIME_OFFSET + i];
    return nanoseconds;
}

bool id_lines_settled_after(uint64_t elapsed, long settle_us) {
    return settle_us <= 0 || elapsed >= static_cast<uint64_t>(settle_us) * 1000U;
}

void set_strobe_change_time(ExpanderImage &image, uint64_t nanoseconds) {
    for (int i = 0; i < 8; ++i)
        image[STROBE_TIME_OFFSET + i] = static_cast<uint8_t>(nanoseconds >> (8 * i));
}

uint8_t input_port(const ExpanderImage &image, int address, int port, bool lines_settled) {
    const uint8_t *registers = image.data() + expander_block(address);
    unsigned value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int pin = port * 8 + bit;
        bool level;
        if (bit_of(registers, CONFIGURATION_PORT0, pin))
            level = wired_level(image, address, registers, pin, lines_settled) !=
                    bit_of(registers, POLARITY_PORT0, pin);
        else
            level = bit_of(registers, OUTPUT_PORT0, pin);
        value |= (level ? 1U : 0U) << bit;
    }
    return static_cast<uint8_t>(value);
}

bool load_expander_image(int fd, ExpanderImage &image) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return false;
    if (status.st_size < EXPANDER_STATE_BYTES) {
        image = power_on_image();
        return pwrite(fd, image.data(), image.size(), 0) == static_cast<ssize_t>(image.size());
    }
    const ssize_t got = pread(fd, image.data(), image.size(), 0);
    if (got == static_cast<ssize_t>(image.size()))
        return true;
    if (got >= 0)
        errno = EIO;
    return false;
}

} // namespace boardsim
