// The queued console: a byte ring of whole messages and the thread that
// writes it out.
#include "console_sink.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t MESSAGE_MAX = 512;

// Writes all of `length` bytes, or stops at an error other than EINTR (there
// is nowhere left to report it).
void write_all(int fd, const char *bytes, size_t length) {
    while (length > 0) {
        const ssize_t done = ::write(fd, bytes, length);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        bytes += done;
        length -= static_cast<size_t>(done);
    }
}

int dropped_note(unsigned long dropped, char (&note)[48]) {
    return snprintf(note, sizeof note, "%lu messages not shown\n", dropped);
}

} // namespace

bool MessageBacklog::append(const char *text, size_t length) {
    if (length > CAPACITY - queued_)
        return false;
    size_t tail = (head_ + queued_) % CAPACITY;
    for (size_t i = 0; i < length; ++i) {
        ring_[tail] = text[i];
        tail = tail + 1 == CAPACITY ? 0 : tail + 1;
    }
    queued_ += length;
    return true;
}

void MessageBacklog::push_dropped_note() {
    if (dropped_ == 0)
        return;
    char note[48];
    const int length = dropped_note(dropped_, note);
    if (append(note, static_cast<size_t>(length)))
        dropped_ = 0;
}

bool MessageBacklog::push(const char *text, size_t length) {
    // The note goes first, so that it stands where the dropped messages did,
    // and only together with the message: notes never follow each other.
    char note[48];
    const size_t note_length =
        dropped_ != 0 ? static_cast<size_t>(dropped_note(dropped_, note)) : 0;
    if (note_length + length > CAPACITY - queued_) {
        ++dropped_;
        return false;
    }
    append(note, note_length);
    append(text, length);
    dropped_ = 0;
    return true;
}

size_t MessageBacklog::peek(const char *&bytes) const {
    bytes = ring_ + head_;
    const size_t to_end = CAPACITY - head_;
    return queued_ < to_end ? queued_ : to_end;
}

void MessageBacklog::consume(size_t length) {
    head_ = (head_ + length) % CAPACITY;
    queued_ -= length;
}

ConsoleSink::ConsoleSink(int fd) : fd_(fd) {
    // The writer takes no signals: they stay with the thread that receives,
    // whose waits they are meant to end.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    threaded_ = pthread_create(&writer_, nullptr, run_writer, this) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ConsoleSink::~ConsoleSink() {
    if (!threaded_)
        return;
    pthread_mutex_lock(&lock_);
    stopping_ = true;
    pthread_cond_signal(&wake_);
    pthread_mutex_unlock(&lock_);
    pthread_join(writer_, nullptr);
}

void ConsoleSink::write(const char *format, va_list arguments) {
    char text[MESSAGE_MAX];
    const int formatted = vsnprintf(text, sizeof text, format, arguments);
    if (formatted < 0)
        return;
    const size_t length = static_cast<size_t>(formatted) < sizeof text
                              ? static_cast<size_t>(formatted)
                              : sizeof text - 1;
    if (!threaded_) {
        write_all(fd_, text, length);
        return;
    }
    pthread_mutex_lock(&lock_);
    if (backlog_.push(text, length))
        pthread_cond_signal(&wake_);
    pthread_mutex_unlock(&lock_);
}

void *ConsoleSink::run_writer(void *self) {
    static_cast<ConsoleSink *>(self)->write_out();
    return nullptr;
}

void ConsoleSink::write_out() {
    pthread_mutex_lock(&lock_);
    for (;;) {
        if (backlog_.queued() == 0) {
            // The note of a flood that ended with no message after it.
            backlog_.push_dropped_note();
            if (backlog_.queued() == 0) {
                if (stopping_)
                    break;
                pthread_cond_wait(&wake_, &lock_);
                continue;
            }
        }
        const char *bytes = nullptr;
        const size_t length = backlog_.peek(bytes);
        // The ring's bytes up to `length` stay put while unlocked: the
        // receive path only appends behind them.
        pthread_mutex_unlock(&lock_);
        write_all(fd_, bytes, length);
        pthread_mutex_lock(&lock_);
        backlog_.consume(length);
    }
    pthread_mutex_unlock(&lock_);
}
