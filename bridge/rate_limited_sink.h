// Messages of one kind at most a few a second. A flood of bad datagrams says
// the same thing for every datagram, and a journal or a flash file system
// takes every line the console sink lets through: here the first lines of a
// kind (a kind is the message's format) pass as they are, the repeats within
// the same second are counted, and their count comes out once a second as
// one line that quotes the last of them. A kind that has been quiet for a
// second passes again at once, so rare messages are never held back.
#pragma once

#include "message_sink.h"

#include <cstddef>
#include <cstdint>

class RateLimitedSink final : public MessageSink {
  public:
    using Clock = int64_t (*)(); // the monotonic clock, in nanoseconds
    static constexpr int64_t WINDOW_NS = 1000000000;
    // Lines of a kind passed whole in the second after it was quiet: an SSRC
    // change or a sender's restart says two or three lines at once.
    static constexpr int BURST = 5;
    static constexpr int KINDS = 16;
    static constexpr size_t TEXT_MAX = 512; // as the console sink takes

    RateLimitedSink(MessageSink &out, Clock clock) : out_(out), clock_(clock) {}

    // Says the count of every kind whose second has ended (a wait calls it
    // when next_due_ns() comes).
    void flush_due();
    // When the next count is due; INT64_MAX when nothing is held.
    int64_t next_due_ns() const { return next_due_ns_; }
    // Says every count held, due or not: at the end of the mode.
    void flush() override;

  protected:
    void write(const char *format, va_list arguments) override;

  private:
    struct Kind {
        const char *format = nullptr;
        int64_t window_start = 0; // the line that opened this second
        int shown = 0;            // lines passed whole in it
        unsigned long held = 0;   // lines counted instead
        char last[TEXT_MAX] = {}; // the last line counted
    };

    Kind *kind_of(const char *format, int64_t now);
    void say_held(Kind &kind, int64_t now);
    void update_due();

    MessageSink &out_;
    Clock clock_;
    Kind kinds_[KINDS];
    int64_t next_due_ns_ = INT64_MAX;
};
