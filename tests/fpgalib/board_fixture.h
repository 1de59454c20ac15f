// Runs expander_probe under the board simulator in a fresh state directory
// and reads back what the simulated bus and the system log saw.
#pragma once

#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

class BoardFixture : public ::testing::Test {
  protected:
    // Runs the probe with `operations`; `launcher` holds boardsim options and
    // `environment` NAME=VALUE settings. No PCB_* variable of the test's own
    // environment reaches the probe.
    testing_support::RunResult probe(const std::vector<std::string> &operations,
                                     const std::vector<std::string> &launcher = {},
                                     const std::vector<std::string> &environment = {});

    // The bus requests logged since the last clear_logs(), without the
    // "i2c1 " prefix.
    std::vector<std::string> i2c_events() const;
    // Only the SMBus transfers among them ("READ ..." and "WRITE ...").
    std::vector<std::string> transfers() const;
    std::vector<std::string> syslog_lines() const;
    // Forgets what earlier runs logged; the simulated chips keep their state.
    void clear_logs() const;

    testing_support::TempDir dir_;
};
