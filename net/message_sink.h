// Where the bridge's messages go. The receive path and its checks write
// through one sink object instead of straight to stderr, so tests read the
// messages back and a rate-limiting sink stands between them and the console.
#pragma once

#include <cstdarg>
#include <cstdio>

class MessageSink {
  public:
    void say(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list arguments;
        va_start(arguments, format);
        write(format, arguments);
        va_end(arguments);
    }
    // Says what the sink still holds back (a rate-limited sink's counts).
    virtual void flush() {}

  protected:
    ~MessageSink() = default;
    virtual void write(const char *format, va_list arguments) = 0;
};

// Messages printed to a stream as they come (standard error in the programs).
class StreamSink final : public MessageSink {
  public:
    explicit StreamSink(FILE *stream) : stream_(stream) {}

  protected:
    void write(const char *format, va_list arguments) override {
        vfprintf(stream_, format, arguments);
    }

  private:
    FILE *stream_;
};
