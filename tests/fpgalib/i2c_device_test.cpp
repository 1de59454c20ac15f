// open_i2c_device and the bus helpers on the simulated buses, in this
// process: the test links the simulator.
#include "i2c_device.h"
#include "process.h"
#include "temp_dir.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using namespace fpgalib;
using testing_support::read_file;

namespace {

// Each test gets its own directory, so the logs hold only its own events. Clearing the faults
// matters because the environment outlives a test.
class I2cDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("BOARDSIM_DIR", dir_.path().c_str(), 1);
        unsetenv("BOARDSIM_FAULTS");
    }
    std::string syslog() const { return read_file(dir_.file("syslog.log")); }
    std::string events() const { return read_file(dir_.file("events.log")); }

    testing_support::TempDir dir_;
};

// The lowest free descriptor number, which the next open would get.
int next_free_descriptor() {
    // dup() returns the lowest unused number, and closing it at once leaves the table as it was.
    // Descriptor 0 has to be open for this to work.
    const int fd = dup(0);
    close(fd);
    return fd;
}

TEST_F(I2cDeviceTest, BusOneOpensBoundAndCloseOnExec) {
    int fd = -1;
    ASSERT_EQ(open_i2c_bus1_device(0x23, &fd), 0);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(events(), "i2c1 SLAVE addr=0x23\n");
    EXPECT_EQ(syslog(), "");
    close(fd);
}

TEST_F(I2cDeviceTest, BoardHasNoBusTwo) {
    // Starts at 0 so that the -1 below proves the function stored it.
    int fd = 0;
    EXPECT_EQ(open_i2c_bus2_device(0x22, &fd), -1);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(syslog(),
              "err open_i2c_device: open(/dev/i2c-2) failed: No such file or directory\n");
}

TEST_F(I2cDeviceTest, RefusedAddressClosesTheDescriptor) {
    setenv("BOARDSIM_FAULTS", "i2c1.slave=EBUSY", 1);
    // Taken before the call. If the refused device were left open, it would occupy this number and
    // the second query would return a higher one.
    const int expected = next_free_descriptor();
    int fd = 0;
    EXPECT_EQ(open_i2c_device("/dev/i2c-1", 0x22, &fd), -1);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(next_free_descriptor(), expected);
    EXPECT_EQ(syslog(), "err Set I2C addr 0x22 failed: Device or resource busy\n");
}

// The flag is a precaution, not a condition: the caller still gets a usable descriptor and has to
// close it.
TEST_F(I2cDeviceTest, CloseOnExecFailureStillSucceeds) {
    setenv("BOARDSIM_FAULTS", "i2c1.cloexec=EIO", 1);
    int fd = -1;
    EXPECT_EQ(open_i2c_device("/dev/i2c-1", 0x22, &fd), 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(syslog(), "err openI2CDevice(0x22) FD_CLOEXEC failed: Input/output error\n");
    close(fd);
}

} // namespace
