// Options of the boardsim launcher and the presets they write into the state
// directory before the program starts.
#pragma once

#include "state/expander_state.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace boardsim {

// Command that runs a program of the board's architecture on this machine,
// when it is another one (cross-built tests under qemu-arm).
inline constexpr const char *EMULATOR_VARIABLE = "BOARDSIM_EMULATOR";

struct LauncherOptions {
    std::string state_dir;                           // --dir; empty: a fresh temporary one
    std::optional<uint32_t> window_address;          // --window-address
    std::optional<std::string> dspmmu_text;          // --dspmmu-text: the whole proc file
    std::vector<std::pair<int, uint16_t>> registers; // --fpga-version/-type/-type2, --reg
    // --board-rev, --board-partlist, --board-platform, --board-manufacturer,
    // --board-cabled, indexed by BoardCode
    std::array<std::optional<uint8_t>, BOARD_CODE_COUNT> board_codes;
    std::vector<std::pair<std::string, std::string>> environment; // --faults, --uptime-step, ...
    bool fresh_capture = false; // --fresh: empty the capture and logs first
};

// What parse_launcher_options returns instead of PROGRAM's index.
inline constexpr int LAUNCHER_HELP = 0;       // --help: the usage is on standard output
inline constexpr int LAUNCHER_ERROR = -1;     // unknown option, missing value, no program
inline constexpr int LAUNCHER_BAD_VALUE = -2; // --faults or a rate it cannot use

// Parses the launcher's own options; returns the index of PROGRAM in argv, or
// one of the values above after printing what it has to say.
int parse_launcher_options(int argc, char **argv, LauncherOptions &options);

// Writes the presets into options.state_dir; false after printing why.
bool apply_presets(const LauncherOptions &options);

} // namespace boardsim
