// The system log of a simulated run, written to syslog.log of the state
// directory (and to stderr where the program asked for LOG_PERROR).
#include "state/syslog_capture.h"

#include "interpose/real_libc.h"
#include "state/state_dir.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace boardsim {
namespace {
constexpr const char *PRIORITY_NAMES[] = {"emerg",   "alert",  "crit", "err",
                                          "warning", "notice", "info", "debug"};
const char *log_ident = nullptr;
bool log_to_stderr = false;
// As the C library's: a priority outside the mask is neither logged nor echoed.
std::atomic<int> log_mask{0xFF};
} // namespace

int note_logmask(int mask) {
    return mask != 0 ? log_mask.exchange(mask) : log_mask.load();
}

void note_openlog(const char *ident, int option) {
    log_ident = ident;
    log_to_stderr = (option & LOG_PERROR) != 0;
}

void expand_error_text(const char *format, const char *error_text, char *out, int size) {
    int used = 0;
    const auto put = [&](char c) {
        if (used < size - 1)
            out[used++] = c;
    };
    for (const char *p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 'm') {
            for (const char *e = error_text; *e != '\0'; ++e) {
                if (*e == '%')
                    put('%'); // the text is formatted once more
                put(*e);
            }
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            put('%');
            put('%');
            ++p;
        } else {
            put(*p);
        }
    }
    out[used] = '\0';
}

void capture_syslog(int priority, const char *format, va_list arguments) {
    if ((LOG_MASK(LOG_PRI(priority)) & log_mask.load()) == 0)
        return;
    const int saved_errno = errno;
    char expanded[1024];
    expand_error_text(format, strerror(saved_errno), expanded, sizeof expanded);
    char message[2048];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(message, sizeof message, expanded, arguments);
#pragma GCC diagnostic pop
    append_line(SYSLOG_LOG, std::string(PRIORITY_NAMES[LOG_PRI(priority)]) + " " + message);
    if (log_to_stderr) {
        const std::string line =
            std::string(log_ident != nullptr ? log_ident : program_invocation_short_name) + ": " +
            message + "\n";
        real::write(STDERR_FILENO, line.data(), line.size());
    }
    errno = saved_errno;
}

} // namespace boardsim
