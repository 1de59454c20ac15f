// Keeps the TS file in the page cache ahead of the sender: the kernel is asked
// to read the next stretch of the file in the background (with -l, across the
// wrap to the file's start), so the sender's own reads find their data in
// memory and a slow disk or flash does not hold up a frame.
#pragma once

#include <cstdint>

// How far ahead of the sender the file is asked for, and in what steps:
// about 0.3 s at 200 Mbit/s, kept in the page cache rather than the process.
inline constexpr int64_t READ_AHEAD_BYTES = 8 << 20;
inline constexpr int64_t READ_AHEAD_STEP = 1 << 20;

struct FileRange {
    int64_t offset;
    int64_t length; // 0: to the end of the file
};

struct ReadAhead {
    int fd = -1; // -1: not a file that can be read ahead
    int64_t file_size = 0;
    int looping = 0;      // the read wraps to the start at the end
    int64_t asked_to = 0; // end of what has been asked for, beyond the file's end once wrapped
};

// The ranges to ask for now that the sender is at `position` of the current
// pass: none while enough is asked for already, else up to two (the rest of
// the file and its start). Moves the asked-for end on.
int read_ahead_ranges(ReadAhead &ahead, int64_t position, FileRange ranges[2]);

// The sender is back at the file's start: what was asked for beyond its end
// now lies in this pass.
void read_ahead_rewound(ReadAhead &ahead);

// Sets `ahead` up for the open file `fd` and asks for the first stretch.
void read_ahead_start(ReadAhead &ahead, int fd, int looping);

// Asks for what the sender at `position` will need next; cheap when nothing
// is due.
void read_ahead(ReadAhead &ahead, int64_t position);
