// The fault list: which call of a fault point fails, with which error.
#include "state/faults.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using boardsim::fault_for;

namespace {
std::vector<int> calls(const char *point, int count) {
    std::vector<int> errors;
    for (int i = 0; i < count; ++i)
        errors.push_back(fault_for(point));
    return errors;
}
} // namespace

TEST(Faults, WhichCallsFail) {
    setenv("BOARDSIM_FAULTS", "a.write=ENOSPC,b.open@2,c.stop=EINVAL@3+,d.x=13", 1);
    EXPECT_EQ(calls("a.write", 3), (std::vector<int>{ENOSPC, ENOSPC, ENOSPC}));
    EXPECT_EQ(calls("b.open", 3), (std::vector<int>{0, EIO, 0}));
    EXPECT_EQ(calls("c.stop", 4), (std::vector<int>{0, 0, EINVAL, EINVAL}));
    EXPECT_EQ(calls("d.x", 1), (std::vector<int>{EACCES}));
    EXPECT_EQ(calls("a.writ", 1), (std::vector<int>{0}));
}

TEST(Faults, ChangedSettingStartsCountingAfresh) {
    setenv("BOARDSIM_FAULTS", "p@2", 1);
    EXPECT_EQ(calls("p", 2), (std::vector<int>{0, EIO}));
    setenv("BOARDSIM_FAULTS", "p@1", 1);
    EXPECT_EQ(calls("p", 2), (std::vector<int>{EIO, 0}));
    unsetenv("BOARDSIM_FAULTS");
    EXPECT_EQ(calls("p", 1), (std::vector<int>{0}));
}

TEST(Faults, ListsAreCheckedBeforeUse) {
    const struct {
        const char *text;
        const char *complaint_start; // nullptr: valid
    } cases[] = {
        {"", nullptr},
        {"tsdma0.write", nullptr},
        {"tsdma0.write=EIO,spi.transfer=EREMOTEIO@2,i2c1.open=19@3+,", nullptr},
        {"tsdma2.set_socket=EBUSY", nullptr},
        {"garbage", "unknown fault point \"garbage\" in \"garbage\"; valid: POINT"},
        {"tsdma0.write=EIO,nosuchdev.write", "unknown fault point \"nosuchdev.write\""},
        {"tsdma0.write=EFOO", "unknown error \"EFOO\" in \"tsdma0.write=EFOO\""},
        {"tsdma0.write=", "unknown error \"\""},
        {"tsdma0.write=-5", "unknown error \"-5\""},
        {"tsdma0.write@x", "bad call number \"@x\""},
        {"tsdma0.write@0", "bad call number \"@0\""},
        {"tsdma0.write@2x+", "bad call number \"@2x+\""},
        {"=EIO", "unknown fault point \"\""},
    };
    for (const auto &c : cases) {
        std::string complaint;
        const bool valid = boardsim::check_faults(c.text, complaint);
        EXPECT_EQ(valid, c.complaint_start == nullptr) << c.text;
        if (c.complaint_start != nullptr) {
            EXPECT_EQ(complaint.rfind(c.complaint_start, 0), 0u) << complaint;
            EXPECT_NE(complaint.find("tsdma0.short_write"), std::string::npos);
            EXPECT_EQ(complaint.find('\n'), std::string::npos);
        }
    }
}

TEST(Faults, ErrorNamesAndNumbers) {
    EXPECT_EQ(boardsim::parse_errno_name("EIO"), EIO);
    EXPECT_EQ(boardsim::parse_errno_name("EHWPOISON"), EHWPOISON);
    EXPECT_EQ(boardsim::parse_errno_name("22"), 22);
    EXPECT_EQ(boardsim::parse_errno_name("EFOO"), 0);
    EXPECT_EQ(boardsim::parse_errno_name("5x"), 0);
}
