// Edges of the socket set-up that the programs' checks normally keep away,
// taken by harnesses and tests that call it directly.
#include "udp_socket.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

// The error number of a failed socket() survives its message, even when
// writing the message fails with an error of its own.
TEST(UdpSocket, FailedSocketKeepsItsErrorNumber) {
    const int saved_stderr = dup(STDERR_FILENO);
    ASSERT_GE(saved_stderr, 0);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ASSERT_EQ(dup2(full, STDERR_FILENO), STDERR_FILENO);
    close(full);

    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit original = limit;
    // Every number below the lowest free descriptor is taken: no room for a socket.
    limit.rlim_cur = static_cast<rlim_t>(dup(0));
    close(static_cast<int>(limit.rlim_cur));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    int status = 0;
    GroupMembership membership;
    const int fd = open_receive_socket(5004, MulticastSettings{}, SenderSettings{}, SocketTuning{},
                                       status, membership, StopSignal{});
    const int after = errno;
    setrlimit(RLIMIT_NOFILE, &original);

    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(status, EMFILE);
    EXPECT_EQ(after, EMFILE);
}
