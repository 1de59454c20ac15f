// A fixture for library tests against the simulated board, linked into the
// test: a fresh state directory per case, the library's process state reset
// as a fresh process would have it, and readers for what the FPGA saw.
#pragma once

#include "fpga_state.h"
#include "fpgalib.h"
#include "process.h"
#include "temp_dir.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

class SimulatedFpga : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("BOARDSIM_DIR", board.path().c_str(), 1);
        unsetenv("BOARDSIM_FAULTS");
        unlink(board.file("events.log").c_str());
        unlink(board.file("syslog.log").c_str());
        testing_support::write_file(board.file("dspmmu"), "GPMC_CS2_ADDR=0x01000000\n");
        if (fpgalib::state.spi_fd >= 0)
            close(fpgalib::state.spi_fd);
        fpgalib::state = fpgalib::LibraryState{};
    }

    // Presets registers of the register file (before or after fpgalib_init).
    void preset(const std::vector<std::pair<int, uint16_t>> &registers) const {
        const int fd =
            open(board.file("fpga_regs.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 16384 * 2), 0);
        for (const auto &[address, value] : registers) {
            const uint8_t bytes[2] = {static_cast<uint8_t>(value),
                                      static_cast<uint8_t>(value >> 8)};
            ASSERT_EQ(pwrite(fd, bytes, 2, address * 2), 2);
        }
        close(fd);
    }

    int register_value(int address) const {
        const std::string bytes = testing_support::read_file(board.file("fpga_regs.bin"));
        if (bytes.size() < static_cast<size_t>(address) * 2 + 2)
            return -1;
        return static_cast<uint8_t>(bytes[address * 2]) |
               static_cast<uint8_t>(bytes[address * 2 + 1]) << 8;
    }

    // The SPI transfers the FPGA saw, one line each, in order.
    std::vector<std::string> transfers() const {
        std::istringstream events(testing_support::read_file(board.file("events.log")));
        std::vector<std::string> lines;
        for (std::string line; std::getline(events, line);)
            if (line.rfind("spi TRANSFER", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    std::string syslog() const { return testing_support::read_file(board.file("syslog.log")); }

    testing_support::TempDir board;
};
