// The library's messages go to the system log, with %m for the error text.
// GCC's pedantic format check rejects %m in C++, so the calls go through this
// unchecked forwarder; every message is pinned by the end-to-end tests.
#pragma once

namespace fpgalib {
void log_message(int priority, const char *format, ...);
} // namespace fpgalib
