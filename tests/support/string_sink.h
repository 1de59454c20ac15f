// Messages collected into a string, for tests to compare.
#pragma once

#include "message_sink.h"

#include <cstdio>
#include <string>

class StringSink final : public MessageSink {
  public:
    std::string text;

  protected:
    void write(const char *format, va_list arguments) override {
        char line[256];
        vsnprintf(line, sizeof line, format, arguments);
        text += line;
    }
};
