// The system log as the board's programs see it: each message becomes one
// line "PRIORITY MESSAGE" of syslog.log in the state directory, with %m
// expanded, so that tests can read exactly what was logged.
#pragma once

#include <cstdarg>

namespace boardsim {

void capture_syslog(int priority, const char *format, va_list arguments);

// openlog's identity and options: with LOG_PERROR a message also goes to
// standard error as "IDENT: MESSAGE", as the C library does.
void note_openlog(const char *ident, int option);
// setlogmask(3): the priorities that are logged (and echoed); 0 only asks.
int note_logmask(int mask);

// Copies `format` into `out` with every %m replaced by `error_text` (and %%
// kept as it is, for the formatting that follows).
void expand_error_text(const char *format, const char *error_text, char *out, int size);

} // namespace boardsim
