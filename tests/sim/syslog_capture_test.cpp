// The simulated system log: %m expansion and the priority mask.
#include "state/syslog_capture.h"

#include "state/state_dir.h"
#include "process.h"
#include "temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <syslog.h>
#include <string>

namespace {
std::string expanded(const char *format, const char *error_text) {
    char out[128];
    boardsim::expand_error_text(format, error_text, out, sizeof out);
    return out;
}
} // namespace

TEST(SyslogCapture, ErrorTextReplacesPercentM) {
    EXPECT_EQ(expanded("Cannot open \"%s\": %m", "No such file"),
              "Cannot open \"%s\": No such file");
    EXPECT_EQ(expanded("%%m stays %m", "E"), "%%m stays E");
    // The result is formatted again, so a % in the error text is doubled.
    EXPECT_EQ(expanded("%m", "100%"), "100%%");
}

// As the C library's: a priority outside the mask is neither logged nor echoed.
TEST(SyslogCapture, PrioritiesOutsideTheMaskAreNotLogged) {
    testing_support::TempDir dir;
    setenv(boardsim::STATE_DIR_VARIABLE, dir.path().c_str(), 1);
    const int previous = setlogmask(LOG_UPTO(LOG_NOTICE));
    EXPECT_EQ(setlogmask(0), LOG_UPTO(LOG_NOTICE));
    syslog(LOG_DEBUG, "a note");
    syslog(LOG_ERR, "a failure");
    setlogmask(previous);
    syslog(LOG_DEBUG, "a note again");
    unsetenv(boardsim::STATE_DIR_VARIABLE);
    EXPECT_EQ(testing_support::read_file(dir.file("syslog.log")),
              "err a failure\ndebug a note again\n");
}
