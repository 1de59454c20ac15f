// The test-pattern file: 512 known bytes and their CRC-16.
#include "bridge.h"
#include "crc16.h"
#include "test_pattern.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void build_test_pattern(std::array<uint8_t, TEST_PATTERN_BYTES> &pattern) {
    for (size_t i = 0; i < TEST_PATTERN_BYTES / 2; ++i) {
        pattern[2 * i] = static_cast<uint8_t>(255 - i);
        pattern[2 * i + 1] = static_cast<uint8_t>(i);
    }
}

int write_test_pattern(const char *path) {
    std::array<uint8_t, TEST_PATTERN_BYTES> pattern;
    build_test_pattern(pattern);
    const uint16_t crc = crc16_mcrf4xx(pattern.data(), pattern.size());

    // Run as root, following a link planted at the path would truncate
    // whatever file the link names.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        fprintf(stderr, "Cannot create file %s: %s\n", path, strerror(errno));
        return 1;
    }
    int result = 0;
    const ssize_t written = write(fd, pattern.data(), pattern.size());
    if (written != static_cast<ssize_t>(pattern.size())) {
        fprintf(stderr, "Failed to write %u bytes to file %s: %s\n",
                static_cast<unsigned>(pattern.size()), path,
                written < 0 ? strerror(errno) : "short write");
        // A file without the whole pattern is no test pattern.
        result = 1;
    }
    close(fd);
    fprintf(stderr, "CRC16 for file %s is 0x%04x\n", path, crc);
    return result;
}
