// A program that starts with a standard descriptor closed: the library's own
// descriptors stay above 2, so text the program prints never reaches a device.
#include "simulated_fpga.h"

#include <sys/wait.h>

namespace {

class ClosedStandardDescriptor : public SimulatedFpga, public ::testing::WithParamInterface<int> {};

bool high_and_close_on_exec(int fd) {
    return fd > 2 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// In a child: closes `closed` (or all three for -1), opens everything the
// library opens, prints, and reports by its exit status which check failed.
int child_with_closed_descriptor(int closed) {
    for (int fd = 0; fd < 3; ++fd)
        if (closed == -1 || closed == fd)
            close(fd);
    fpgalib_init(1);
    if (fpgalib_v171_read_pin(0) < 0)
        return 10;
    if (!high_and_close_on_exec(fpgalib::state.spi_fd))
        return 11;
    if (!high_and_close_on_exec(fpgalib::state.mem_fd))
        return 12;
    if (!high_and_close_on_exec(fpgalib::state.v171.fd))
        return 13;
    // What a program prints on its closed descriptors.
    for (int fd = 0; fd < 3; ++fd)
        (void)!write(fd, "printed text\n", 13);
    return 0;
}

TEST_P(ClosedStandardDescriptor, LibraryDescriptorsStayAboveTwo) {
    preset({{0, 0x1234}});
    const std::string registers_before = testing_support::read_file(board.file("fpga_regs.bin"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(child_with_closed_descriptor(GetParam()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testing_support::read_file(board.file("fpga_regs.bin")), registers_before);
    EXPECT_EQ(transfers(), std::vector<std::string>{});
    EXPECT_EQ(syslog().find("printed text"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EachAndAll, ClosedStandardDescriptor, ::testing::Values(0, 1, 2, -1));

} // namespace
