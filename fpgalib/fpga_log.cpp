// The library's one path to the system log (see fpga_log.h).
#include "fpga_log.h"

#include <cerrno>
#include <cstdarg>
#include <syslog.h>

namespace fpgalib {
void log_message(int priority, const char *format, ...) {
    // Callers return -1 right after the message; errno must still say why.
    const int error = errno;
    va_list arguments;
    va_start(arguments, format);
    vsyslog(priority, format, arguments);
    va_end(arguments);
    errno = error;
}
} // namespace fpgalib
