// Keeps the TS file in the page cache ahead of the sender: a reader thread of
// ordinary priority reads the next stretch of the file (with -l, across the
// wrap to the file's start), so the sender's own reads find their data in
// memory and neither a slow disk or flash nor the cost of starting its reads
// holds up a frame. The data stays in the page cache, not in the process.
#pragma once

#include <cstdint>
#include <pthread.h>

// How far ahead of the sender the file is asked for, and in what steps:
// about 0.3 s at 200 Mbit/s, kept in the page cache rather than the process.
inline constexpr int64_t READ_AHEAD_BYTES = 8 << 20;
inline constexpr int64_t READ_AHEAD_STEP = 1 << 20;
// The reader waits for the asked-for pages by reading one byte this far apart.
inline constexpr int64_t READ_AHEAD_TOUCH = 64 << 10;

struct FileRange {
    int64_t offset;
    int64_t length; // 0: to the end of the file
};

struct ReadAhead;
// Ends the reader thread, if any; also done when the ReadAhead goes.
void read_ahead_stop(ReadAhead &ahead);

// Ranges handed from the sender to the reader thread.
inline constexpr int READ_AHEAD_QUEUE = 8;

struct ReadAhead {
    int fd = -1; // -1: not a file that can be read ahead
    int64_t file_size = 0;
    int looping = 0;      // the read wraps to the start at the end
    int64_t asked_to = 0; // end of what has been asked for, beyond the file's end once wrapped
    int64_t due_at = INT64_MAX; // the sender's position from which more is to be asked for

    // The reader thread; without one the sender asks the kernel itself.
    int reader_running = 0;
    pthread_t reader{};
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
    FileRange queue[READ_AHEAD_QUEUE] = {};
    int queued = 0;
    int stopping = 0;

    ReadAhead() = default;
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;
    ~ReadAhead() { read_ahead_stop(*this); }
};

// The ranges to ask for now that the sender is at `position` of the current
// pass: none while enough is asked for already, else up to two (the rest of
// the file and its start). Moves the asked-for end on.
int read_ahead_ranges(ReadAhead &ahead, int64_t position, FileRange ranges[2]);

// The sender is back at the file's start: what was asked for beyond its end
// now lies in this pass.
void read_ahead_rewound(ReadAhead &ahead);

// Sets `ahead` up for the open file `fd`, reads the first step before any
// frame is due and starts the reader thread on the rest of the first stretch.
// The reader thread has ordinary priority, so it never takes the processor
// from the real-time sender.
void read_ahead_start(ReadAhead &ahead, int fd, int looping);

// Asks for what the sender at `position` will need next.
void read_ahead_more(ReadAhead &ahead, int64_t position);

// Called for every packet: inline, and one comparison when nothing is due.
inline void read_ahead(ReadAhead &ahead, int64_t position) {
    if (position >= ahead.due_at)
        read_ahead_more(ahead, position);
}
