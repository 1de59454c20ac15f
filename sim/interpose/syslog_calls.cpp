// The system log calls, captured into the state directory (syslog.log).
#include "state/syslog_capture.h"

#include <cstdarg>
#include <syslog.h>

using namespace boardsim;

extern "C" {

// Stands in for the C library's system log calls, so that every message ends in capture_syslog.
// The variadic forms pack their arguments into a va_list and so take the same path as the v-forms.
// The fortified _chk forms drop their extra flag, and openlog drops the facility.
void openlog(const char *ident, int option, int) {
    note_openlog(ident, option);
}

int setlogmask(int mask) noexcept {
    return note_logmask(mask);
}

void syslog(int priority, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    capture_syslog(priority, format, arguments);
    va_end(arguments);
}

void vsyslog(int priority, const char *format, va_list arguments) {
    capture_syslog(priority, format, arguments);
}

void __syslog_chk(int priority, int, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    capture_syslog(priority, format, arguments);
    va_end(arguments);
}

void __vsyslog_chk(int priority, int, const char *format, va_list arguments) {
    capture_syslog(priority, format, arguments);
}

} // extern "C"
