// The bounded message line of the SRT paths.
#include "srt_log.h"

#include "clock.h"
#include "srt_api.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// POSIX locks rather than std::mutex, whose error path is in the C++ runtime
// library that tsstreamer does not link.
class Lock {
  public:
    // The guard holds the mutex for its whole scope, so every early return below releases it.
    explicit Lock(pthread_mutex_t &mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~Lock() { pthread_mutex_unlock(&mutex_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

  private:
    pthread_mutex_t &mutex_;
};

// Guards the three counters below and the writing too, so lines from different threads do not mix.
pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
int64_t second_start_ns = 0;
int lines_this_second = 0;
unsigned long suppressed = 0;

void write_line(const char *text, size_t length) {
    while (length > 0) {
        // A write may take only part of the line; the loop sends the rest. An error ends it, as
        // there is nowhere else to report one.
        const ssize_t put = write(STDERR_FILENO, text, length);
        if (put <= 0)
            return;
        text += put;
        length -= static_cast<size_t>(put);
    }
}

void say_arguments(const char *format, va_list arguments) {
    char line[512];
    int length = vsnprintf(line, sizeof line - 1, format, arguments);
    if (length < 0)
        return;
    // vsnprintf returns the length it wanted: 600 characters give 600, though only 510 were
    // stored. Cut to 510, the line still has room for its newline at index 510.
    if (length > static_cast<int>(sizeof line) - 2)
        length = static_cast<int>(sizeof line) - 2;
    if (length == 0 || line[length - 1] != '\n')
        line[length++] = '\n';
    const Lock guard(log_lock);
    const int64_t now = monotonic_ns();
    // A window opens with the first message a second or more after the last one opened. No timer
    // runs, so the count of suppressed lines waits for that message.
    if (now - second_start_ns >= 1000000000) {
        if (suppressed > 0) {
            char summary[96];
            const int said =
                snprintf(summary, sizeof summary,
                         "SRT: %lu more messages in the last second not shown\n", suppressed);
            write_line(summary, static_cast<size_t>(said));
            suppressed = 0;
        }
        second_start_ns = now;
        lines_this_second = 0;
    }
    // Of eight messages in one window five are written and three counted; the next window begins
    // by saying 3. That summary is not itself counted.
    if (lines_this_second >= SRT_LOG_LINES_PER_SECOND) {
        ++suppressed;
        return;
    }
    ++lines_this_second;
    write_line(line, static_cast<size_t>(length));
}

// Guards the caller and refusal fields below. It is released before srt_say takes log_lock, so the
// two are never held together.
pthread_mutex_t caller_lock = PTHREAD_MUTEX_INITIALIZER;
char last_caller[64] = "?";
char last_refusal[160] = {};
int64_t last_refusal_ns = 0;

// libsrt's words for the refusals that an operator must understand.
const char *refusal_of(const char *message) {
    if (strstr(message, "KMREQ result abnornal") != nullptr ||
        strstr(message, "KMREQ result abnormal") != nullptr)
        return "wrong passphrase";
    if (strstr(message, "but Peer does not") != nullptr)
        return "no passphrase, but this side encrypts";
    if (strstr(message, "but agent does not") != nullptr)
        return "a passphrase, but this side does not encrypt";
    return nullptr;
}

// The handshake is tried more than once: one refusal is one line.
void say_refusal(const char *refusal) {
    char line[160];
    {
        const Lock guard(caller_lock);
        snprintf(line, sizeof line, "SRT: caller %s refused: %s", last_caller, refusal);
        const int64_t now = monotonic_ns();
        // The time is not renewed for a repeat, so a refusal that goes on is said about once a
        // second. Another caller or reason differs in text and passes.
        if (strcmp(line, last_refusal) == 0 && now - last_refusal_ns < 1000000000)
            return;
        memcpy(last_refusal, line, sizeof line);
        last_refusal_ns = now;
    }
    srt_say("%s", line);
}

void library_line(void *, int level, const char *, int, const char *, const char *message) {
    // Syslog levels grow as severity falls: anything above LOG_ERR is a warning or less.
    if (level > LOG_ERR)
        return;
    if (const char *refusal = refusal_of(message)) {
        say_refusal(refusal);
        return;
    }
    // libsrt's lines carry their own time and thread; only the text is news.
    const char *text = strstr(message, ": ");
    srt_say("SRT: %s", text != nullptr ? text + 2 : message);
}

} // namespace

void srt_say(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    say_arguments(format, arguments);
    va_end(arguments);
}

void srt_note_caller(const char *name) {
    // A longer name is cut to 63 bytes, leaving one for the terminator.
    const size_t length = strnlen(name, sizeof last_caller - 1);
    const Lock guard(caller_lock);
    memcpy(last_caller, name, length);
    last_caller[length] = '\0';
}

void srt_route_library_log() {
    srt_setloglevel(LOG_ERR);
    srt_setloghandler(nullptr, library_line);
}
