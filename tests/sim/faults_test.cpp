// The fault list: which call of a fault point fails, with which error.
#include "state/faults.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using boardsim::fault_for;

namespace {
// Sets fault lists in BOARDSIM_FAULTS and checks which call of a point gets which error number, 0
// meaning that the call goes through. calls asks fault_for several times in a row, and each ask
// counts as one call of that point, so the number and order of asks within a test decide the
// answers. The list and its counts belong to the process and outlive a single test, so a test sets
// the variable before it asks. check_faults and parse_errno_name are given plain text and need no
// environment.
std::vector<int> calls(const char *point, int count) {
    std::vector<int> errors;
    for (int i = 0; i < count; ++i)
        errors.push_back(fault_for(point));
    return errors;
}
} // namespace

TEST(Faults, WhichCallsFail) {
    // An entry without '@' fails every call, "@2" the second only and "@3+" the third and all
    // after it. Without '=' the error is EIO; a number is taken as it stands, and 13 is EACCES on
    // Linux.
    setenv("BOARDSIM_FAULTS", "a.write=ENOSPC,b.open@2,c.stop=EINVAL@3+,d.x=13", 1);
    EXPECT_EQ(calls("a.write", 3), (std::vector<int>{ENOSPC, ENOSPC, ENOSPC}));
    EXPECT_EQ(calls("b.open", 3), (std::vector<int>{0, EIO, 0}));
    EXPECT_EQ(calls("c.stop", 4), (std::vector<int>{0, 0, EINVAL, EINVAL}));
    EXPECT_EQ(calls("d.x", 1), (std::vector<int>{EACCES}));
    // The whole name has to match: "a.writ" is only the beginning of a listed point.
    EXPECT_EQ(calls("a.writ", 1), (std::vector<int>{0}));
}

// What a poll asks: whether every call from the next on fails, counting
// nothing; a fault of one call only is not lasting.
TEST(Faults, LastingFaultsAreToldWithoutCounting) {
    setenv("BOARDSIM_FAULTS", "a.recv=ENOSPC,b.recv@2,c.recv=EINVAL@3+", 1);
    EXPECT_EQ(boardsim::lasting_fault_for("a.recv"), ENOSPC);
    EXPECT_EQ(boardsim::lasting_fault_for("a.recv"), ENOSPC);
    EXPECT_EQ(calls("a.recv", 1), (std::vector<int>{ENOSPC}));
    EXPECT_EQ(boardsim::lasting_fault_for("b.recv"), 0);
    // The question above was not counted, so the second call, not the first, is still the one that
    // fails.
    EXPECT_EQ(calls("b.recv", 2), (std::vector<int>{0, EIO}));
    EXPECT_EQ(boardsim::lasting_fault_for("c.recv"), 0);
    EXPECT_EQ(calls("c.recv", 1), (std::vector<int>{0}));
    EXPECT_EQ(boardsim::lasting_fault_for("c.recv"), 0);
    EXPECT_EQ(calls("c.recv", 1), (std::vector<int>{0}));
    // Two calls have been counted by now, so the next is the third, where "@3+" begins; after one
    // call the answer was still 0.
    EXPECT_EQ(boardsim::lasting_fault_for("c.recv"), EINVAL);
    EXPECT_EQ(calls("c.recv", 1), (std::vector<int>{EINVAL}));
    EXPECT_EQ(boardsim::lasting_fault_for("d.recv"), 0);
    unsetenv("BOARDSIM_FAULTS");
}

TEST(Faults, ChangedSettingStartsCountingAfresh) {
    setenv("BOARDSIM_FAULTS", "p@2", 1);
    EXPECT_EQ(calls("p", 2), (std::vector<int>{0, EIO}));
    setenv("BOARDSIM_FAULTS", "p@1", 1);
    // Two calls of p were already counted under the old list; the first one failing here shows
    // that the count began again.
    EXPECT_EQ(calls("p", 2), (std::vector<int>{EIO, 0}));
    unsetenv("BOARDSIM_FAULTS");
    EXPECT_EQ(calls("p", 1), (std::vector<int>{0}));
}

TEST(Faults, ListsAreCheckedBeforeUse) {
    // An empty list and a trailing comma are valid. Calls are numbered from 1, so "@0" is refused,
    // and a complaint quotes only the entry at fault, not the entire list.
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
            // rfind from position 0 can match only there, which makes it a test for how the
            // complaint starts.
            EXPECT_EQ(complaint.rfind(c.complaint_start, 0), 0u) << complaint;
            // Each complaint also lists the valid points, of which this is one, and stays on a
            // single line.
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
    // 0 stands for an unknown error, also when digits are followed by something else: "5x" is not
    // read as 5.
    EXPECT_EQ(boardsim::parse_errno_name("5x"), 0);
}

// The list is read once, then again only after the program changed its
// environment through the C library; a change that leaves the list's text as
// it was keeps the counts.
TEST(Faults, ListIsReadAgainAfterEachChangeOfTheEnvironment) {
    // putenv puts this very array into the environment instead of a copy, so it has to outlive the
    // call; being static also lets the lambda use it without a capture. The variable's name ends
    // at the first '=', which leaves "q=EBUSY" as the list.
    static char put_entry[] = "BOARDSIM_FAULTS=q=EBUSY";
    const struct {
        const char *what;
        void (*change)();
        std::vector<int> errors; // of the next two calls of "q"
    } steps[] = {
        {"setenv", [] { setenv("BOARDSIM_FAULTS", "q=ENOSPC@2+", 1); }, {0, ENOSPC}},
        {"another variable", [] { setenv("BOARDSIM_OTHER", "1", 1); }, {ENOSPC, ENOSPC}},
        {"the same text", [] { setenv("BOARDSIM_FAULTS", "q=ENOSPC@2+", 1); }, {ENOSPC, ENOSPC}},
        {"putenv", [] { putenv(put_entry); }, {EBUSY, EBUSY}},
        {"unsetenv", [] { unsetenv("BOARDSIM_FAULTS"); }, {0, 0}},
        {"setenv again", [] { setenv("BOARDSIM_FAULTS", "q@1", 1); }, {EIO, 0}},
    };
    // The steps build on each other. "q=ENOSPC@2+" gives 0 and ENOSPC for calls 1 and 2; the next
    // two steps see calls 3 and 4, then 5 and 6, where a restarted count would give 0 first.
    for (const auto &step : steps) {
        step.change();
        EXPECT_EQ(calls("q", 2), step.errors) << step.what;
    }
    unsetenv("BOARDSIM_OTHER");
    unsetenv("BOARDSIM_FAULTS");
}

TEST(Faults, PointNamedByDeviceAndCall) {
    // "dev" is a point of its own here: it does not make other calls of that device fail, so "dev"
    // with "writ" still gives 0.
    setenv("BOARDSIM_FAULTS", "dev.write=EIO,dev=ENOSPC", 1);
    const struct {
        const char *device;
        const char *call;
        int error;
    } cases[] = {
        {"dev", "write", EIO}, {"dev", "writ", 0}, {"dev", "rite", 0},
        {"de", "write", 0},    {"ev", "write", 0}, {"dev", "write.x", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(boardsim::fault_for(c.device, c.call), c.error) << c.device << "." << c.call;
    EXPECT_EQ(fault_for("dev"), ENOSPC);
    unsetenv("BOARDSIM_FAULTS");
}
