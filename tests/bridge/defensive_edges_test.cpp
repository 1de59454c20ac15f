// Edges that the entry normally keeps away, taken by harnesses and tests that
// call the operations directly.
#include "bridge.h"
#include "bridge_variant.h"
#include "udp_socket.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

TEST(FileFeed, NegativeReadSizeIsRefusedBeforeAnythingOpens) {
    // A device that cannot open would complain first if the size got through.
    BridgeSettings settings(FEED_VARIANT);
    settings.device_path = "/nonexistent/tsdma0";
    settings.source_path = "/nonexistent/source";
    for (const int32_t size : {-1, INT32_MIN}) {
        settings.read_size = size;
        testing::internal::CaptureStderr();
        EXPECT_EQ(feed_file(settings), 1) << size;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Read size " + std::to_string(size) + " is negative: give -M 0 or more\n");
    }
}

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
    const int fd = open_bound_udp_socket(5004, MulticastSettings{}, SenderSettings{},
                                         SocketTuning{}, status, membership);
    const int after = errno;
    setrlimit(RLIMIT_NOFILE, &original);

    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(status, EMFILE);
    EXPECT_EQ(after, EMFILE);
}
