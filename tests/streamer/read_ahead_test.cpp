#include "read_ahead.h"

#include "temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using testing_support::TempDir;

namespace {

constexpr int64_t MIB = 1 << 20;

ReadAhead ahead_of(int64_t size, int looping) {
    ReadAhead ahead;
    ahead.fd = 0; // the ranges alone are worked out, nothing is asked of a file
    ahead.file_size = size;
    ahead.looping = looping;
    return ahead;
}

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

TEST(ReadAhead, AsksForTheNextStretchInSteps) {
    ReadAhead ahead = ahead_of(100 * MIB, 0);
    EXPECT_EQ(ranges_at(ahead, 0), (Ranges{{0, READ_AHEAD_BYTES}}));
    EXPECT_EQ(ranges_at(ahead, READ_AHEAD_STEP - 1), Ranges{});
    EXPECT_EQ(ranges_at(ahead, READ_AHEAD_STEP), (Ranges{{READ_AHEAD_BYTES, READ_AHEAD_STEP}}));
    // Never behind the sender, never beyond the end of a file played once.
    EXPECT_EQ(ranges_at(ahead, 99 * MIB), (Ranges{{99 * MIB, 1 * MIB}}));
    EXPECT_EQ(ranges_at(ahead, 100 * MIB), Ranges{});
}

TEST(ReadAhead, LoopingWrapsToTheStartAndSmallFilesAreAskedForWhole) {
    ReadAhead ahead = ahead_of(20 * MIB, 1);
    ranges_at(ahead, 0);
    // Nothing is asked for behind the sender.
    EXPECT_EQ(ranges_at(ahead, 16 * MIB), (Ranges{{16 * MIB, 4 * MIB}, {0, 4 * MIB}}));
    read_ahead_rewound(ahead);
    EXPECT_EQ(ranges_at(ahead, 0), (Ranges{{4 * MIB, 4 * MIB}}));
    EXPECT_EQ(ranges_at(ahead, READ_AHEAD_STEP - 1), Ranges{});
    EXPECT_EQ(ranges_at(ahead, READ_AHEAD_STEP), (Ranges{{8 * MIB, READ_AHEAD_STEP}}));

    ReadAhead small = ahead_of(3 * MIB, 1);
    EXPECT_EQ(ranges_at(small, 0), (Ranges{{0, 0}}));
    EXPECT_EQ(ranges_at(small, 1 * MIB), (Ranges{{2 * MIB, 1 * MIB}}));
}

TEST(ReadAhead, WhatTheSenderReadsIsAlwaysAskedForWellAhead) {
    // Packet by packet through several passes of files around the window's
    // size: the asked-for stretch runs on without gaps or overlaps and always
    // reaches at least a window less a step beyond the sender.
    for (const int64_t size : {3 * MIB + 188 * 5, 8 * MIB, 20 * MIB + 100}) {
        SCOPED_TRACE(size);
        ReadAhead ahead = ahead_of(size, 1);
        int64_t asked = 0; // total asked for, in bytes of the endless stream
        int64_t pass_start = 0;
        for (int pass = 0; pass < 3; ++pass) {
            int64_t position = 0;
            for (; position + 188 <= size; position += 188) {
                FileRange ranges[2];
                const int count = read_ahead_ranges(ahead, position, ranges);
                for (int i = 0; i < count; ++i) {
                    if (ranges[i].length == 0) {
                        asked = pass_start + position + READ_AHEAD_BYTES;
                        continue;
                    }
                    ASSERT_EQ(ranges[i].offset, asked % size) << position;
                    asked += ranges[i].length;
                }
                ASSERT_GE(asked, pass_start + position + READ_AHEAD_BYTES - READ_AHEAD_STEP);
            }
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
    read_ahead_start(ahead, file, 0);
    EXPECT_EQ(ahead.fd, -1) << "an empty file";
    ASSERT_EQ(write(file, "\x47", 1), 1);
    read_ahead_start(ahead, file, 1);
    EXPECT_EQ(ahead.fd, file);
    EXPECT_EQ(ahead.file_size, 1);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    read_ahead_start(ahead, pipe_ends[0], 1);
    EXPECT_EQ(ahead.fd, -1);
    close(file);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}
