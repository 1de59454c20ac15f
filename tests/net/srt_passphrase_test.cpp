// The passphrase file: what is read from it, and every file refused.
#include "srt_passphrase.h"

#include "temp_dir.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::TempDir;

namespace {

// Runs read_srt_passphrase over files made on the spot in a temporary directory and checks the
// verdict, the message and the passphrase left behind. make_file writes a row's text and sets its
// permissions, read_from calls the reader with a memory stream for its errors, and the tests
// compare the Outcome with what the table expects. The second test hands read_from a directory, an
// absent path and a FIFO and looks at the message alone.
struct Outcome {
    bool accepted;
    std::string said;
    std::string passphrase;
};

Outcome read_from(const std::string &path) {
    char *said = nullptr;
    size_t length = 0;
    FILE *err = open_memstream(&said, &length);
    SrtPassphrase passphrase;
    Outcome outcome;
    outcome.accepted = read_srt_passphrase(path.c_str(), passphrase, err);
    // The buffer and length of open_memstream are only settled by a flush or a close, so the
    // stream is closed before they are read; the buffer is then ours to free.
    fclose(err);
    outcome.said.assign(said, length);
    free(said);
    // Taken after a refusal too, so that a test can see that nothing was left in it.
    outcome.passphrase = passphrase.text;
    return outcome;
}

std::string make_file(const TempDir &dir, const std::string &name, const std::string &text,
                      mode_t mode) {
    const std::string path = dir.path() + "/" + name;
    FILE *file = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    // Set after the writing: fopen creates the file under the umask, and only chmod gives exactly
    // the bits of the row, such as 0666.
    chmod(path.c_str(), mode);
    return path;
}

struct Case {
    const char *text;
    mode_t mode;
    bool accepted;
    const char *passphrase_or_said; // the passphrase read, or part of the refusal
};

// Defined ahead of CASES, whose rows keep c_str() pointers into these strings: objects of one
// source file are initialised in the order they are defined.
const std::string MAX_TEXT(SRT_PASSPHRASE_MAX, 'k');
const std::string OVER_TEXT(SRT_PASSPHRASE_MAX + 1, 'k');

// One line end is dropped and does not count: "0123456789\r\n" gives ten characters, while
// "012345678\n" is ten bytes but only nine characters and is refused. A second line end makes a
// second line.
const Case CASES[] = {
    {"0123456789", 0600, true, "0123456789"},
    {"0123456789\n", 0600, true, "0123456789"},
    {"0123456789\r\n", 0400, true, "0123456789"},
    {"with spaces inside it", 0600, true, "with spaces inside it"},
    {MAX_TEXT.c_str(), 0600, true, MAX_TEXT.c_str()},
    {"012345678", 0600, false, "one line of 10 to 79 characters"},
    {"012345678\n", 0600, false, "one line of 10 to 79 characters"},
    {"", 0600, false, "one line of 10 to 79 characters"},
    {OVER_TEXT.c_str(), 0600, false, "one line of 10 to 79 characters"},
    {"first line\nsecond line\n", 0600, false, "one line of 10 to 79 characters"},
    {"0123456789\n\n", 0600, false, "one line of 10 to 79 characters"},
    // Readable, or writable, by anyone but the owner.
    {"0123456789", 0640, false, "permissions 0640 are too open"},
    {"0123456789", 0604, false, "permissions 0604 are too open"},
    {"0123456789", 0620, false, "permissions 0620 are too open"},
    {"0123456789", 0666, false, "permissions 0666 are too open"},
};

TEST(SrtPassphrase, ReadsOnlyAPrivateFileOfOneLine) {
    TempDir dir;
    // Gives each row a file of its own, key0, key1 and so on; a file left at 0400 could not be
    // opened for writing again by an ordinary user.
    int index = 0;
    for (const Case &each : CASES) {
        const std::string path =
            make_file(dir, "key" + std::to_string(index++), each.text, each.mode);
        const Outcome outcome = read_from(path);
        EXPECT_EQ(outcome.accepted, each.accepted) << each.text << ": " << outcome.said;
        if (each.accepted) {
            EXPECT_EQ(outcome.passphrase, each.passphrase_or_said);
            EXPECT_EQ(outcome.said, "");
        } else {
            EXPECT_NE(outcome.said.find(each.passphrase_or_said), std::string::npos)
                << outcome.said;
            // Position 0: the message has to begin with the option and the path, not just contain
            // them.
            EXPECT_EQ(outcome.said.find("--srt-passphrase-file " + path + ": "), 0u)
                << outcome.said;
            EXPECT_EQ(outcome.passphrase, "") << "a refused file leaves no passphrase";
        }
    }
}

TEST(SrtPassphrase, RefusesWhatIsNoRegularFile) {
    TempDir dir;
    EXPECT_NE(read_from(dir.path()).said.find("not a regular file"), std::string::npos);
    EXPECT_NE(read_from(dir.path() + "/absent").said.find("No such file"), std::string::npos);
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened without waiting for a writer, then refused.
    EXPECT_NE(read_from(fifo).said.find("not a regular file"), std::string::npos);
}

} // namespace
