// The read-ahead of the TS file: the ranges asked for, across the wrap, and
// the page cache the reader thread fills.
#include "read_ahead.h"

#include "temp_dir.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using testing_support::TempDir;

namespace {

constexpr int64_t MIB = 1 << 20;

// Descriptor 0 merely counts as switched on; read_ahead_start leaves -1 where there is nothing to
// read ahead.
void set_up(ReadAhead &ahead, int64_t size, int looping) {
    ahead.fd = 0; // the ranges alone are worked out, nothing is asked of a file
    ahead.file_size = size;
    ahead.looping = looping;
}

// Two ranges are enough: a stretch that passes the end of a looping file splits into the tail and
// a piece from the start. Calling this moves the state on, so asking twice at one position does
// not give the same answer.
std::vector<std::pair<int64_t, int64_t>> ranges_at(ReadAhead &ahead, int64_t position) {
    FileRange ranges[2];
    const int count = read_ahead_ranges(ahead, position, ranges);
    std::vector<std::pair<int64_t, int64_t>> list;
    for (int i = 0; i < count; ++i)
        list.emplace_back(ranges[i].offset, ranges[i].length);
    return list;
}

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

} // namespace

// A new request waits until a full step has been consumed: one byte short of it gives nothing, and
// at the step exactly one step is added behind the first window. After the jump to 99 MiB the
// request starts at the sender, not where the last one ended.
TEST(ReadAhead, AsksForTheNextStretchInSteps) {
    ReadAhead ahead;
    set_up(ahead, 100 * MIB, 0);
    EXPECT_EQ(ranges_at(ahead, 0), (Ranges{{0, READ_AHEAD_BYTES}}));
    EXPECT_EQ(ranges_at(ahead, READ_AHEAD_STEP - 1), Ranges{});
    EXPECT_EQ(ranges_at(ahead, READ_AHEAD_STEP), (Ranges{{READ_AHEAD_BYTES, READ_AHEAD_STEP}}));
    // Never behind the sender, never beyond the end of a file played once.
    EXPECT_EQ(ranges_at(ahead, 99 * MIB), (Ranges{{99 * MIB, 1 * MIB}}));
    EXPECT_EQ(ranges_at(ahead, 100 * MIB), Ranges{});
}

// The window is 8 MiB. At 16 of 20 MiB it covers the last 4 and wraps to the first 4. The rewind
// keeps those 4 as already asked for, so the new pass starts by requesting only 4 to 8 MiB.
TEST(ReadAhead, LoopingWrapsToTheStartAndSmallFilesAreAskedForWhole) {
    ReadAhead ahead;
    set_up(ahead, 20 * MIB, 1);
    ranges_at(ahead, 0);
    // Nothing is asked for behind the sender.
    EXPECT_EQ(ranges_at(ahead, 16 * MIB), (Ranges{{16 * MIB, 4 * MIB}, {0, 4 * MIB}}));
    read_ahead_rewound(ahead);
    EXPECT_EQ(ranges_at(ahead, 0), (Ranges{{4 * MIB, 4 * MIB}}));
    EXPECT_EQ(ranges_at(ahead, READ_AHEAD_STEP - 1), Ranges{});
    EXPECT_EQ(ranges_at(ahead, READ_AHEAD_STEP), (Ranges{{8 * MIB, READ_AHEAD_STEP}}));

    ReadAhead small;
    set_up(small, 3 * MIB, 1);
    // A length of 0 stands for the whole file. The window then reaches 8 MiB into the endless
    // stream, two passes of 3 plus 2, so the next request, at 1 MiB, starts at offset 2 MiB.
    EXPECT_EQ(ranges_at(small, 0), (Ranges{{0, 0}}));
    EXPECT_EQ(ranges_at(small, 1 * MIB), (Ranges{{2 * MIB, 1 * MIB}}));
}

TEST(ReadAhead, WhatTheSenderReadsIsAlwaysAskedForWellAhead) {
    // Packet by packet through several passes of files around the window's
    // size: the asked-for stretch runs on without gaps or overlaps and always
    // reaches at least a window less a step beyond the sender.
    for (const int64_t size : {3 * MIB + 188 * 5, 8 * MIB, 20 * MIB + 100}) {
        SCOPED_TRACE(size);
        ReadAhead ahead;
        set_up(ahead, size, 1);
        int64_t asked = 0; // total asked for, in bytes of the endless stream
        int64_t pass_start = 0;
        for (int pass = 0; pass < 3; ++pass) {
            int64_t position = 0;
            for (; position + 188 <= size; position += 188) {
                FileRange ranges[2];
                const int count = read_ahead_ranges(ahead, position, ranges);
                for (int i = 0; i < count; ++i) {
                    if (ranges[i].length == 0) {
                        // A whole-file request has no length to add, so the total is set to the
                        // window's end as seen from the sender.
                        asked = pass_start + position + READ_AHEAD_BYTES;
                        continue;
                    }
                    ASSERT_EQ(ranges[i].offset, asked % size) << position;
                    asked += ranges[i].length;
                }
                ASSERT_GE(asked, pass_start + position + READ_AHEAD_BYTES - READ_AHEAD_STEP);
            }
            // A pass advances by the full file size, including a tail shorter than 188 bytes that
            // the inner loop does not visit. Otherwise asked % size would drift away from the real
            // offsets.
            pass_start += size;
            read_ahead_rewound(ahead);
        }
    }
}

TEST(ReadAhead, OnlyRegularFilesAreReadAhead) {
    TempDir dir;
    const std::string path = dir.file("stream.ts");
    const int file = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    ReadAhead ahead;
    // The same ReadAhead is started three times. The empty file is refused, one byte makes it
    // acceptable, and the start on the pipe must also leave the earlier reader stopped, as the
    // file is closed without a read_ahead_stop.
    read_ahead_start(ahead, file, 0);
    EXPECT_EQ(ahead.fd, -1) << "an empty file";
    ASSERT_EQ(write(file, "\x47", 1), 1);
    read_ahead_start(ahead, file, 1);
    EXPECT_EQ(ahead.fd, file);
    EXPECT_EQ(ahead.file_size, 1);
    EXPECT_EQ(ahead.reader_running, 1);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    read_ahead_start(ahead, pipe_ends[0], 1);
    EXPECT_EQ(ahead.fd, -1);
    EXPECT_EQ(ahead.reader_running, 0);
    close(file);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

namespace {
// Pages of `fd`'s first `size` bytes that are in the page cache.
size_t resident_pages(int fd, size_t size) {
    void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return 0;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in_core((size + page - 1) / page);
    mincore(map, size, in_core.data());
    munmap(map, size);
    size_t count = 0;
    for (const unsigned char flags : in_core)
        count += flags & 1;
    return count;
}
} // namespace

TEST(ReadAhead, TheReaderBringsTheFileIntoThePageCache) {
    TempDir dir;
    const std::string path = dir.file("stream.ts");
    constexpr size_t size = 3 * MIB + 4096 * 3;
    {
        const int out = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(out, 0);
        const std::vector<char> bytes(size, 0x47);
        ASSERT_EQ(write(out, bytes.data(), size), static_cast<ssize_t>(size));
        // Dirty pages are not dropped by POSIX_FADV_DONTNEED, so the data must be on disk before
        // the cache is emptied below.
        ASSERT_EQ(fsync(out), 0);
        close(out);
    }
    const int file = open(path.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
    // Rounds down, so a partial last page is not demanded where pages are larger than 4096 bytes.
    // If over half the pages survive the drop, the test could not tell the reader's work from what
    // was there before.
    const size_t pages = size / static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (resident_pages(file, size) > pages / 2)
        GTEST_SKIP() << "the file system keeps the file in memory";
    ReadAhead ahead;
    read_ahead_start(ahead, file, 1);
    ASSERT_EQ(ahead.reader_running, 1);
    // A file smaller than the stretch is read whole, by the reader.
    size_t resident = 0;
    // The reader works in the background, so its progress is polled every 10 ms for about two
    // seconds at most.
    for (int wait = 0; wait < 200 && resident < pages; ++wait) {
        usleep(10000);
        resident = resident_pages(file, size);
    }
    EXPECT_GE(resident, pages);
    // Comes before close, since the reader uses this descriptor while it runs.
    read_ahead_stop(ahead);
    EXPECT_EQ(ahead.reader_running, 0);
    close(file);
}
