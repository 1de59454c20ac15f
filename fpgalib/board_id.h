// The board identification codes, read from the ID lines of expander V310 or
// taken from the PCB_* environment variables, once per process (the cached
// codes live in the library state).
#pragma once

namespace fpgalib {

inline constexpr int BOARD_ID_REVISION = 0;
inline constexpr int BOARD_ID_PARTLIST = 6;     // strobe pin
inline constexpr int BOARD_ID_PLATFORM = 7;     // strobe pin; also yields the cabled bit
inline constexpr int BOARD_ID_MANUFACTURER = 8; // strobe pin

// Index 0: the revision from input pins 0-5. Any other index: drives that
// strobe pin low and reads the active-low code lines (pins 9-15). Returns the
// code, or -1 when a transfer fails.
int board_id_read(int index);

} // namespace fpgalib
