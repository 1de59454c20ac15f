// Messages for a console that may be slower than the messages come: a serial
// console at 115200 baud takes about 11.5 kB a second, and a flood of bad
// datagrams makes far more. The receive path only queues; a writer thread
// empties the queue into the descriptor. While the console keeps up every
// message comes out, in order and with its own text; what finds the queue
// full is dropped and counted, and the count is written as "N messages not
// shown" where those messages would have stood.
#pragma once

#include "message_sink.h"

#include <cstddef>
#include <cstdint>
#include <pthread.h>

// The bounded queue itself, without the thread: whole messages in, bytes out.
class MessageBacklog {
  public:
    static constexpr size_t CAPACITY = 16384;

    // Queues `text` whole, after the note of what was dropped before it;
    // false (and counted) when the two do not fit.
    bool push(const char *text, size_t length);
    // Queues the note of what was dropped, if anything was and it fits.
    void push_dropped_note();
    // The bytes to write next (at most up to the end of the ring); 0 when empty.
    size_t peek(const char *&bytes) const;
    void consume(size_t length);
    size_t queued() const { return queued_; }
    unsigned long dropped() const { return dropped_; }

  private:
    bool append(const char *text, size_t length);
    char ring_[CAPACITY];
    size_t head_ = 0; // next byte to write out
    size_t queued_ = 0;
    unsigned long dropped_ = 0; // messages dropped since the last note
};

class ConsoleSink final : public MessageSink {
  public:
    // Writes to descriptor `fd` (2 in the programs). Without a thread (none
    // could be started) it writes each message as it comes, as before.
    explicit ConsoleSink(int fd);
    // Writes out everything queued (waiting for the console) and stops the
    // writer thread.
    ~ConsoleSink();
    ConsoleSink(const ConsoleSink &) = delete;
    ConsoleSink &operator=(const ConsoleSink &) = delete;

  protected:
    void write(const char *format, va_list arguments) override;

  private:
    static void *run_writer(void *self);
    void write_out();

    int fd_;
    bool threaded_ = false;
    bool stopping_ = false;
    pthread_t writer_{};
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
    MessageBacklog backlog_;
};
