#include "syslog_capture.h"

#include <gtest/gtest.h>
#include <string>

namespace {
std::string expanded(const char *format, const char *error_text) {
    char out[128];
    boardsim::expand_error_text(format, error_text, out, sizeof out);
    return out;
}
} // namespace

TEST(SyslogCapture, ErrorTextReplacesPercentM) {
    EXPECT_EQ(expanded("Cannot open \"%s\": %m", "No such file"), "Cannot open \"%s\": No such file");
    EXPECT_EQ(expanded("%%m stays %m", "E"), "%%m stays E");
    // The result is formatted again, so a % in the error text is doubled.
    EXPECT_EQ(expanded("%m", "100%"), "100%%");
}
