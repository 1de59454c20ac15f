// A program under the board simulator with its state in a temporary directory:
// the fixture every end-to-end test starts from, and what the tests read back
// from the simulated board (the device capture, the driver's event log, the
// statistics display).
#pragma once

#include "process.h"
#include "temp_dir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace testing_support {

// The state directory of one simulated board.
class SimulatedBoard {
  public:
    explicit SimulatedBoard(std::string dir) : dir_(std::move(dir)) {}
    const std::string &dir() const { return dir_; }
    std::string file(const std::string &name) const { return dir_ + "/" + name; }
    // argv running `program` with `args` on this board, the simulator given
    // `launcher_options`.
    std::vector<std::string> argv(const std::string &program, const std::vector<std::string> &args,
                                  const std::vector<std::string> &launcher_options = {}) const;
    // What the device has received so far (nothing before its first write).
    std::string capture() const;
    std::string events() const { return read_file(file("events.log")); }
    // Waits until the capture holds `bytes`; false when the time runs out.
    bool wait_for_capture(size_t bytes,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Waits until the driver has been handed the offload's sockets.
    bool wait_for_offload(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  private:
    std::string dir_;
};

// A temporary directory for a test's own files, with the board's state in
// "board" beneath it.
class BoardTest : public ::testing::Test {
  protected:
    TempDir state;
    SimulatedBoard board{state.file("board")};
};

// The last value that a statistics display showed for the counter `name`
// (the final display lists every counter), or 0 when it showed none.
unsigned display_counter(const std::string &display, const std::string &name);

} // namespace testing_support
