// The read-ahead of the TS file: the ranges asked for and the reader thread.
#include "read_ahead.h"

#include <algorithm>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads `range` into the page cache, waiting for the disk: on the reader
// thread, or before the first frame.
void fetch(int fd, const FileRange &range, int64_t file_size) {
    const int64_t length = range.length != 0 ? range.length : file_size - range.offset;
    // Only a hint: the sender's reads still work if it is refused.
    posix_fadvise(fd, range.offset, length, POSIX_FADV_WILLNEED);
    // Reading a byte of every stretch waits until it is in, so the reader,
    // not the sender, is the one held up by a slow disk; a byte, not the whole
    // stretch, so that the file is not copied twice.
    const int64_t end = range.offset + length;
    char sink;
    for (int64_t at = range.offset; at < end; at += READ_AHEAD_TOUCH)
        if (pread(fd, &sink, 1, at) <= 0)
            break;
}

void *reader_main(void *argument) {
    auto &ahead = *static_cast<ReadAhead *>(argument);
    pthread_mutex_lock(&ahead.lock);
    for (;;) {
        while (ahead.queued == 0 && ahead.stopping == 0)
            pthread_cond_wait(&ahead.wake, &ahead.lock);
        if (ahead.stopping != 0)
            break;
        const FileRange range = ahead.queue[0];
        --ahead.queued;
        std::copy(ahead.queue + 1, ahead.queue + 1 + ahead.queued, ahead.queue);
        pthread_mutex_unlock(&ahead.lock);
        fetch(ahead.fd, range, ahead.file_size);
        pthread_mutex_lock(&ahead.lock);
    }
    pthread_mutex_unlock(&ahead.lock);
    return nullptr;
}

void start_reader(ReadAhead &ahead) {
    // The reader must never take the processor from the sender, whose
    // real-time priority a new thread would inherit.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
    sched_param param{};
    pthread_attr_setschedparam(&attributes, &param);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    ahead.reader_running = pthread_create(&ahead.reader, &attributes, reader_main, &ahead) == 0;
    pthread_attr_destroy(&attributes);
}

// Where the sender's position makes read_ahead_ranges ask for more: never
// once a file that is not looped is asked for to its end.
void update_due(ReadAhead &ahead) {
    if (ahead.fd < 0 || (ahead.looping == 0 && ahead.asked_to >= ahead.file_size))
        ahead.due_at = INT64_MAX;
    else
        ahead.due_at = ahead.asked_to + READ_AHEAD_STEP - READ_AHEAD_BYTES;
}

} // namespace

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
    update_due(ahead);
}

void read_ahead_start(ReadAhead &ahead, int fd, int looping) {
    read_ahead_stop(ahead);
    ahead.fd = -1;
    ahead.asked_to = 0;
    update_due(ahead);
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
        return;
    ahead.fd = fd;
    ahead.file_size = status.st_size;
    ahead.looping = looping;
    update_due(ahead);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The first step is read before the first frame, so the schedule starts
    // with data in memory.
    fetch(fd, {0, std::min<int64_t>(READ_AHEAD_STEP, ahead.file_size)}, ahead.file_size);
    start_reader(ahead);
    read_ahead(ahead, 0);
}

void read_ahead_more(ReadAhead &ahead, int64_t position) {
    FileRange ranges[2];
    const int count = read_ahead_ranges(ahead, position, ranges);
    update_due(ahead);
    if (count == 0)
        return;
    if (ahead.reader_running == 0) {
        for (int i = 0; i < count; ++i)
            posix_fadvise(ahead.fd, ranges[i].offset, ranges[i].length, POSIX_FADV_WILLNEED);
        return;
    }
    pthread_mutex_lock(&ahead.lock);
    // A full queue means the disk is behind; the sender's reads then wait
    // for it whatever is asked for.
    for (int i = 0; i < count && ahead.queued < READ_AHEAD_QUEUE; ++i)
        ahead.queue[ahead.queued++] = ranges[i];
    pthread_cond_signal(&ahead.wake);
    pthread_mutex_unlock(&ahead.lock);
}

void read_ahead_stop(ReadAhead &ahead) {
    if (ahead.reader_running == 0)
        return;
    pthread_mutex_lock(&ahead.lock);
    ahead.stopping = 1;
    pthread_cond_signal(&ahead.wake);
    pthread_mutex_unlock(&ahead.lock);
    pthread_join(ahead.reader, nullptr);
    ahead.reader_running = 0;
    ahead.stopping = 0;
    ahead.queued = 0;
}
