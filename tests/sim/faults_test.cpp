#include "faults.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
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
