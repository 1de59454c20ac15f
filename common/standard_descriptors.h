// Service managers and scripts start programs with standard input, output or
// error closed often enough. The next descriptor opened (a device, a socket)
// would then take that number, and text meant for the console would be
// written into it. Each program's main calls this before anything else.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// Opens /dev/null on every one of descriptors 0, 1 and 2 that is closed. The
// lowest free number is the one opened, so going up from 0 fills exactly the
// gap; with no /dev/null to fill it, running on would be unsafe: status 1.
inline void open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (open("/dev/null", O_RDWR) != fd)
            _exit(EXIT_FAILURE);
    }
}
