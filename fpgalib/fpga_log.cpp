// The library's one path to the system log (see fpga_log.h).
#include "fpga_log.h"

#include <cstdarg>
#include <syslog.h>

namespace fpgalib {
void log_message(int priority, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsyslog(priority, format, arguments);
    va_end(arguments);
}
} // namespace fpgalib
