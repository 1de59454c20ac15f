// The two 24-bit I/O expanders on I2C bus 1 and the board wiring behind their
// pins, kept in one file of the state directory (i2c1_expanders.bin) so that
// register contents outlive a process as the chips' do.
//
// File layout, one byte each:
//   0x00-0x0F  registers of the expander at 0x22 (register n at byte n)
//   0x10-0x1F  registers of the expander at 0x23
//   0x20-0x24  board-ID codes: revision, part list, platform, manufacturer,
//              cabled (0 or 1)
//   0x28-0x2F  when the strobe outputs (output ports 0 and 1 of 0x22) last
//              changed: CLOCK_MONOTONIC nanoseconds, little-endian
// The input-port slots (registers 0-2) are not stored: inputs are computed
// from the configuration, the outputs, the polarity and the wiring.
//
// The code lines settle BOARDSIM_ID_SETTLE_US microseconds (default 900)
// after a strobe change; read earlier they still float high, as if no strobe
// were low. A reader that does not wait for them sees code 0. The default is
// close to the 1 ms the board allows, so a reader that pauses noticeably less
// than that fails here as it would on a slow board.
#pragma once

#include <array>
#include <cstdint>

namespace boardsim {

inline constexpr const char *I2C1_EXPANDERS = "i2c1_expanders.bin";

inline constexpr int EXPANDER_V310_ADDRESS = 0x22; // carries the board-ID lines
inline constexpr int EXPANDER_V171_ADDRESS = 0x23;
inline constexpr int EXPANDER_REGISTER_COUNT = 16;

inline constexpr int INPUT_PORT0 = 0;
inline constexpr int OUTPUT_PORT0 = 4;
inline constexpr int POLARITY_PORT0 = 8;
inline constexpr int CONFIGURATION_PORT0 = 12;

enum BoardCode { BOARD_REV, BOARD_PARTLIST, BOARD_PLATFORM, BOARD_MANUFACTURER, BOARD_CABLED };
inline constexpr int BOARD_CODE_COUNT = 5;
inline constexpr int BOARD_CODES_OFFSET = 0x20;
inline constexpr int STROBE_TIME_OFFSET = 0x28;
inline constexpr int EXPANDER_STATE_BYTES = STROBE_TIME_OFFSET + 8;

inline constexpr const char *ID_SETTLE_VARIABLE = "BOARDSIM_ID_SETTLE_US";
inline constexpr long DEFAULT_ID_SETTLE_US = 900;

// Largest value each board code can carry on its lines.
inline constexpr std::array<unsigned, BOARD_CODE_COUNT> BOARD_CODE_LIMITS = {63, 127, 63, 127, 1};

using ExpanderImage = std::array<uint8_t, EXPANDER_STATE_BYTES>;

// Byte offset of an expander's block in the file, or -1 when nothing answers
// at that address.
int expander_block(int address);

// The chips after power-on (outputs high, no inversion, every pin an input)
// on a board with the simulator's default codes.
ExpanderImage power_on_image();

// Level of input port `port` (0-2) as the chip at `address` reports it: pins
// configured as outputs read back their output level, input pins read the
// board's wiring, and the polarity register inverts input pins.
// `lines_settled`: whether the ID code lines have followed the strobes yet.
uint8_t input_port(const ExpanderImage &image, int address, int port, bool lines_settled);

// Whether output register `reg` of the chip at `address` drives ID strobes.
bool drives_strobes(int address, int reg);
// CLOCK_MONOTONIC time of the last strobe change, in nanoseconds.
uint64_t strobe_change_time(const ExpanderImage &image);
void set_strobe_change_time(ExpanderImage &image, uint64_t nanoseconds);
// Whether the code lines have followed a strobe change made `elapsed`
// nanoseconds ago, for a settling time of `settle_us` (0 or less: at once).
bool id_lines_settled_after(uint64_t elapsed, long settle_us);

// Reads the whole image from an open state file, giving a short file the
// power-on image first; false with errno set on an I/O failure.
bool load_expander_image(int fd, ExpanderImage &image);

} // namespace boardsim
