// --metrics-file: which directories may hold the file. Another user who may
// write there can put a directory in the file's place and blind the metrics.
#include "metrics_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// Fills in just the owner and the mode of a zeroed stat, so the rule can be tried with owners and
// modes that no real directory on the machine needs to have. S_IFDIR is added because st_mode
// holds the file type beside the permission bits.
struct stat directory(uid_t owner, mode_t mode) {
    struct stat status {};
    status.st_uid = owner;
    status.st_mode = S_IFDIR | mode;
    return status;
}

TEST(MetricsDirectory, TrustsOnlyDirectoriesNoOtherUserMayWrite) {
    struct Case {
        const char *name;
        uid_t owner;
        mode_t mode;
        uid_t euid;
        // The whole text expected back; empty when the directory is accepted.
        const char *fault;
    };
    // Owner and mode are judged apart. Root's directory passes for uid 1000 too, but a directory
    // of uid 1000 fails for root even at 0755. Of the mode, a write bit for group or others is
    // enough: 0775 has 020 and 0757 has 002. The sticky bit of 01777 does not excuse it, and the
    // message shows it as the first of four octal digits.
    const Case cases[] = {
        {"root's, run as root", 0, 0755, 0, ""},
        {"root's, run as a user", 0, 0755, 1000, ""},
        {"the user's own", 1000, 0700, 1000, ""},
        {"read-only", 1000, 0555, 1000, ""},
        {"another user's, run as root", 1000, 0755, 0, "belongs to another user (uid 1000)"},
        {"another user's, run as a user", 1001, 0700, 1000, "belongs to another user (uid 1001)"},
        {"world-writable and sticky, as /tmp", 0, 01777, 0,
         "may be written by other users (mode 1777)"},
        {"world-writable", 1000, 0757, 1000, "may be written by other users (mode 0757)"},
        {"group-writable", 0, 0775, 0, "may be written by other users (mode 0775)"},
        {"group-writable, set-group-ID", 0, 02770, 0, "may be written by other users (mode 2770)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(metrics_directory_fault(directory(c.owner, c.mode), c.euid), c.fault) << c.name;
}

// The check on real directories: their modes, and a directory reached through
// a symbolic link, judged with the directory that holds the link.
TEST(MetricsDirectory, RefusesBeforeAnythingOpensAndNamesTheDirectory) {
    TempDir dir;
    const std::string own = dir.file("own");
    const std::string shared = dir.file("shared");
    const std::string group = dir.file("group");
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(group.c_str(), 0700), 0);
    // chmod, as mkdir's mode passes through the umask.
    ASSERT_EQ(chmod(own.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(group.c_str(), 0770), 0);
    // The links put the weak spot on either side: an open directory holding a link to a good one,
    // a good one holding a link to a good one, and a good one holding a link to an open one.
    ASSERT_EQ(symlink(own.c_str(), (shared + "/to-own").c_str()), 0);
    ASSERT_EQ(symlink(own.c_str(), (own + "/to-own").c_str()), 0);
    ASSERT_EQ(symlink(shared.c_str(), (own + "/to-shared").c_str()), 0);
    const std::string shared_fault = "may be written by other users (mode 1777)";
    struct Case {
        std::string file;
        std::string refusal; // empty: trusted
    };
    // A directory that does not exist is not refused here. Through shared/to-own the target is
    // fine, but the directory holding the link is open, so the refusal names both. Through
    // own/to-shared the target is at fault, and it is named by the path given, not by the one it
    // resolves to.
    const Case cases[] = {
        {own + "/tsfeed.prom", ""},
        {own + "/missing/tsfeed.prom", ""},
        {shared + "/tsfeed.prom", "directory " + shared + " " + shared_fault},
        {group + "/tsfeed.prom",
         "directory " + group + " may be written by other users (mode 0770)"},
        {own + "/to-own/tsfeed.prom", ""},
        {shared + "/to-own/tsfeed.prom",
         "directory " + shared + ", which holds the link " + shared + "/to-own, " + shared_fault},
        {own + "/to-shared/tsfeed.prom", "directory " + own + "/to-shared " + shared_fault},
    };
    for (const Case &c : cases) {
        // The capture spans the one call, so each row is compared with its own output; an accepted
        // file must print nothing at all.
        testing::internal::CaptureStderr();
        const bool trusted = metrics_directory_trusted(c.file.c_str());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(trusted, c.refusal.empty()) << c.file;
        const std::string expected =
            c.refusal.empty() ? ""
                              : "--metrics-file " + c.file + ": " + c.refusal +
                                    ", who could take the file's place: give a directory that "
                                    "only root or this user may write\n";
        EXPECT_EQ(said, expected) << c.file;
    }
    // Owned by another user: only root can make one.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory to another user";
    // Everything above has already run when a user other than root skips here.
    const std::string theirs = dir.file("theirs");
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    // Mode 0755 has no write bit for others, so the owner alone can cause this refusal. The uid
    // needs no account, as chown takes any number.
    ASSERT_EQ(chown(theirs.c_str(), 4321, 4321), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(metrics_directory_trusted((theirs + "/m.prom").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "--metrics-file " + theirs + "/m.prom: directory " + theirs +
                  " belongs to another user (uid 4321), who could take the file's place: give a "
                  "directory that only root or this user may write\n");
}

} // namespace
