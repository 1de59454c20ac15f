// The simulator's state directory (BOARDSIM_DIR): the files that stand for the
// board's hardware, so that its state outlives one process as the board's does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sys/types.h>
#include <string>

namespace boardsim {

inline constexpr const char *STATE_DIR_VARIABLE = "BOARDSIM_DIR";

// Files of the state directory.
inline constexpr const char *TSDMA0_CAPTURE = "tsdma0.out";
inline constexpr const char *TSDMA2_NODE = "tsdma2.node";
inline constexpr const char *EVENTS_LOG = "events.log";
inline constexpr const char *SYSLOG_LOG = "syslog.log";
inline constexpr const char *DSPMMU_TEXT = "dspmmu";
inline constexpr const char *MEM_WINDOW = "mem_window.bin";
inline constexpr const char *FPGA_REGISTERS = "fpga_regs.bin";

inline constexpr uint32_t DEFAULT_WINDOW_ADDRESS = 0x01000000;
inline constexpr uint32_t MEM_WINDOW_BYTES = 0x80000;
inline constexpr int FPGA_REGISTER_COUNT = 16384; // 14-bit register addresses

// Path of `file` in the state directory; empty when no directory is set.
std::string state_path(const char *file);

// Opens a file of the state directory (a full path) without following a
// symbolic link at it: a link planted in a shared directory must not make the
// simulator write elsewhere. The stream form takes fopen's modes.
int open_state_file(const std::string &path, int flags, mode_t mode = 0644);
FILE *open_state_stream(const std::string &path, const char *mode);

// Why `dir` may not serve as a state directory (it belongs to another user,
// or others may write to it), or empty when it may. A missing directory is
// not refused here.
std::string refuse_state_dir(const std::string &dir);

// Appends one line (a newline is added) to a log file of the state directory,
// in one write so that lines of several processes and threads do not mix.
void append_line(const char *file, const std::string &line);

// Writes the default window text unless the file exists.
void ensure_dspmmu_text(const std::string &dir);
void write_dspmmu_text(const std::string &dir, uint32_t window_address);

// Reads the window address the way the board driver publishes it; 0 if absent.
uint32_t published_window_address();

} // namespace boardsim
