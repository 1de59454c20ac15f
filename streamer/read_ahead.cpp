#include "read_ahead.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

int read_ahead_ranges(ReadAhead &ahead, int64_t position, FileRange ranges[2]) {
    if (ahead.fd < 0 || position + READ_AHEAD_BYTES < ahead.asked_to + READ_AHEAD_STEP)
        return 0;
    const int64_t size = ahead.file_size;
    const int64_t from = std::max(ahead.asked_to, position);
    int64_t to = position + READ_AHEAD_BYTES;
    if (ahead.looping == 0)
        to = std::min(to, size);
    if (to <= from)
        return 0;
    ahead.asked_to = to;
    if (to - from >= size) {
        ranges[0] = {0, 0};
        return 1;
    }
    const int64_t start = from % size;
    const int64_t end = start + (to - from);
    if (end <= size) {
        ranges[0] = {start, end - start};
        return 1;
    }
    ranges[0] = {start, size - start};
    ranges[1] = {0, end - size};
    return 2;
}

void read_ahead_rewound(ReadAhead &ahead) {
    ahead.asked_to = std::max<int64_t>(0, ahead.asked_to - ahead.file_size);
}

void read_ahead_start(ReadAhead &ahead, int fd, int looping) {
    struct stat status {};
    ahead = ReadAhead{};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
        return;
    ahead.fd = fd;
    ahead.file_size = status.st_size;
    ahead.looping = looping;
    // A larger read-ahead window of the kernel's own for the sender's reads.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    read_ahead(ahead, 0);
}

void read_ahead(ReadAhead &ahead, int64_t position) {
    FileRange ranges[2];
    const int count = read_ahead_ranges(ahead, position, ranges);
    // Only a hint: the reads themselves still work if it is refused.
    for (int i = 0; i < count; ++i)
        posix_fadvise(ahead.fd, ranges[i].offset, ranges[i].length, POSIX_FADV_WILLNEED);
}
