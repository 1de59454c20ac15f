// The guard that the simulated driver puts on a handed socket's options: the
// option is changed for as long as the guard lives, and what was there
// before comes back when it ends.
#include "driver/socket_option_guard.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The option as it would be set again (a buffer size reads back doubled).
int option(int fd, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, SOL_SOCKET, name, &value, &length), 0);
    return name == SO_RCVBUF ? value / 2 : value;
}

} // namespace

TEST(SocketOptionGuard, ChangesAnOptionForItsLifetime) {
    struct Case {
        const char *what;
        int name;
        int before;
        int value;
        bool raise; // raise() rather than set()
        int during;
    };
    const Case cases[] = {
        {"a flag turned on", SO_BROADCAST, 0, 1, false, 1},
        {"a flag that was on", SO_BROADCAST, 1, 1, false, 1},
        {"a buffer made larger", SO_RCVBUF, 40000, 60000, true, 60000},
        {"a larger buffer is left as it is", SO_RCVBUF, 60000, 40000, true, 60000},
        {"a buffer set smaller", SO_RCVBUF, 60000, 40000, false, 40000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(setsockopt(fd, SOL_SOCKET, c.name, &c.before, sizeof c.before), 0);
        {
            boardsim::SocketOptionGuard guard;
            if (c.raise)
                guard.raise(fd, c.name, c.value);
            else
                guard.set(fd, c.name, c.value);
            EXPECT_EQ(option(fd, c.name), c.during);
        }
        EXPECT_EQ(option(fd, c.name), c.before);
        close(fd);
    }
}

// Given back once, early, the option is the socket's again: the guard's end
// changes nothing more.
TEST(SocketOptionGuard, GivesBackOnce) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    {
        boardsim::SocketOptionGuard guard;
        guard.set(fd, SO_BROADCAST, 1);
        guard.give_back();
        EXPECT_EQ(option(fd, SO_BROADCAST), 0);
        const int on = 1;
        ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
    }
    EXPECT_EQ(option(fd, SO_BROADCAST), 1);
    close(fd);
}
