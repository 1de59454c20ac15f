// The --srt URL: every accepted form with what it means, and every refusal
// with the words that tell the operator what to change.
#include "srt_url.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

// What parse_srt_url said on its error stream.
std::string parse_saying(const std::string &text, SrtUrl &url, bool &accepted) {
    char *said = nullptr;
    size_t length = 0;
    FILE *err = open_memstream(&said, &length);
    // The verdict goes out through the reference because the return value carries the text.
    accepted = parse_srt_url(text.c_str(), url, err);
    // Closing the stream settles said and length; before that they may not hold what was written.
    fclose(err);
    std::string result(said, length);
    free(said);
    return result;
}

// One accepted URL and the value expected in each field of the record, including the fields that
// the URL does not name.
struct Good {
    const char *text;
    SrtMode mode;
    const char *host;
    uint16_t port;
    int latency_ms;
    const char *streamid;
    int pbkeylen;
    int64_t rcvbuf;
};

// Without a mode, an empty host makes a listener and a given host a caller. Keys left out give a
// latency of 120 and 0 for pbkeylen and rcvbuf. The rows sit on both ends of each range: ports 1
// and 65535, latency 0 and 10000, rcvbuf 65536 and 268435456. In the streamid row %23 becomes '#',
// and the later '=' signs stay part of the value, so a pair is split at its first '='.
const Good GOOD[] = {
    {"srt://:9000", SrtMode::listener, "", 9000, 120, "", 0, 0},
    {"srt://:1?mode=listener", SrtMode::listener, "", 1, 120, "", 0, 0},
    {"srt://192.0.2.1:65535", SrtMode::caller, "192.0.2.1", 65535, 120, "", 0, 0},
    {"srt://site-7.example.net:4200?mode=caller", SrtMode::caller, "site-7.example.net", 4200, 120,
     "", 0, 0},
    {"srt://192.0.2.1:9000?mode=rendezvous", SrtMode::rendezvous, "192.0.2.1", 9000, 120, "", 0, 0},
    // A listener may name the local address it listens on.
    {"srt://127.0.0.1:9000?mode=listener", SrtMode::listener, "127.0.0.1", 9000, 120, "", 0, 0},
    {"srt://:9000?latency=0", SrtMode::listener, "", 9000, 0, "", 0, 0},
    {"srt://:9000?latency=10000&pbkeylen=32", SrtMode::listener, "", 9000, 10000, "", 32, 0},
    {"srt://:9000?pbkeylen=0", SrtMode::listener, "", 9000, 120, "", 0, 0},
    {"srt://:9000?pbkeylen=16", SrtMode::listener, "", 9000, 120, "", 16, 0},
    {"srt://:9000?pbkeylen=24", SrtMode::listener, "", 9000, 120, "", 24, 0},
    {"srt://:9000?rcvbuf=65536", SrtMode::listener, "", 9000, 120, "", 0, 65536},
    {"srt://:9000?rcvbuf=268435456", SrtMode::listener, "", 9000, 120, "", 0, 268435456},
    {"srt://10.0.0.2:9000?streamid=%23!::r=live/feed,m=publish", SrtMode::caller, "10.0.0.2", 9000,
     120, "#!::r=live/feed,m=publish", 0, 0},
    {"srt://10.0.0.2:9000?streamid=plain&mode=caller&latency=300", SrtMode::caller, "10.0.0.2",
     9000, 300, "plain", 0, 0},
};

TEST(SrtUrl, AcceptsEveryForm) {
    for (const Good &good : GOOD) {
        // A new record for each row, so that no value of the row before can pass for one parsed
        // now.
        SrtUrl url;
        bool accepted = false;
        const std::string said = parse_saying(good.text, url, accepted);
        // Stops the whole test at the first refusal, since the fields of a refused record would
        // tell nothing.
        ASSERT_TRUE(accepted) << good.text << ": " << said;
        EXPECT_EQ(said, "") << good.text;
        EXPECT_EQ(url.mode, good.mode) << good.text;
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(url.host, good.host) << good.text;
        EXPECT_EQ(url.port, good.port) << good.text;
        EXPECT_EQ(url.latency_ms, good.latency_ms) << good.text;
        EXPECT_STREQ(url.streamid, good.streamid) << good.text;
        EXPECT_EQ(url.pbkeylen, good.pbkeylen) << good.text;
        EXPECT_EQ(url.rcvbuf, good.rcvbuf) << good.text;
    }
}

struct Bad {
    const char *text;
    const char *says; // a part of the one line said
};

const Bad BAD[] = {
    {"udp://:9000", "starts with srt://"},
    {"srt:/:9000", "starts with srt://"},
    {"", "starts with srt://"},
    {"srt://", "give the port"},
    {"srt://host", "give the port"},
    {"srt://:0", "port must be a number from 1 to 65535"},
    {"srt://:65536", "port must be a number from 1 to 65535"},
    {"srt://:", "port must be a number from 1 to 65535"},
    {"srt://:90a", "port must be a number from 1 to 65535"},
    {"srt://:+90", "port must be a number from 1 to 65535"},
    {"srt://:123456789", "port must be a number from 1 to 65535"},
    {"srt://[::1]:9000", "no host name or IPv4 address"},
    {"srt://a_b:9000", "no host name or IPv4 address"},
    {"srt://:9000?mode=push", "mode is listener, caller or rendezvous, not 'push'"},
    {"srt://:9000?mode=caller", "a caller needs the host"},
    {"srt://:9000?mode=rendezvous", "a rendezvous needs the host"},
    {"srt://:9000?latency=-1", "latency is in milliseconds, 0 to 10000"},
    {"srt://:9000?latency=10001", "latency is in milliseconds, 0 to 10000"},
    {"srt://:9000?latency=12ms", "latency is in milliseconds"},
    {"srt://:9000?pbkeylen=8", "pbkeylen is 0, 16, 24 or 32"},
    {"srt://:9000?pbkeylen=128", "pbkeylen is 0, 16, 24 or 32"},
    {"srt://:9000?rcvbuf=65535", "rcvbuf is in bytes, 65536 to 268435456"},
    {"srt://:9000?rcvbuf=268435457", "rcvbuf is in bytes"},
    {"srt://:9000?rcvbuf=1e6", "rcvbuf is in bytes"},
    {"srt://:9000?passphrase=secretsecret", "--srt-passphrase-file"},
    {"srt://:9000?latency=200&passphrase=x", "--srt-passphrase-file"},
    {"srt://:9000?maxbw=100", "unknown key 'maxbw'"},
    {"srt://:9000?Latency=100", "unknown key 'Latency'"},
    {"srt://:9000?latency", "'latency' is not KEY=VALUE"},
    {"srt://:9000?latency=", "'latency=' is not KEY=VALUE"},
    {"srt://:9000?=5", "'=5' is not KEY=VALUE"},
    {"srt://:9000?latency=100&", "ends with '&'"},
    {"srt://:9000?latency=100&&mode=listener", "'' is not KEY=VALUE"},
    {"srt://:9000?latency=100&latency=200", "key 'latency' given twice"},
    {"srt://:9000?streamid=%2", "streamid must be at most 512 bytes"},
    {"srt://:9000?streamid=%zz", "streamid must be at most 512 bytes"},
    {"srt://:9000?streamid=a%00b", "streamid must be at most 512 bytes"},
};

TEST(SrtUrl, RefusesWithOneLineThatSaysWhy) {
    for (const Bad &bad : BAD) {
        SrtUrl url;
        url.port = 4321; // a refusal leaves the record as it was
        // Starts as the opposite of what is expected, so that the false checked below has to come
        // from the call.
        bool accepted = true;
        const std::string said = parse_saying(bad.text, url, accepted);
        EXPECT_FALSE(accepted) << bad.text;
        EXPECT_NE(said.find(bad.says), std::string::npos) << bad.text << " said: " << said;
        // The line begins with the option's name, so the operator sees which argument is meant.
        EXPECT_EQ(said.find("--srt="), 0u) << bad.text << " said: " << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << bad.text << ": " << said;
        // No row names port 4321, and many name the valid port 9000, so a parser that stored the
        // port before it refused a later key would be caught here.
        EXPECT_EQ(url.port, 4321) << bad.text;
    }
}

TEST(SrtUrl, StreamidUpToLibsrtsLimit) {
    // Exactly at the limit, so one byte more has to tip it over; the constant keeps the test in
    // step with the parser.
    const std::string longest(SRT_STREAMID_MAX, 's');
    SrtUrl url;
    bool accepted = false;
    parse_saying("srt://10.0.0.1:9000?streamid=" + longest, url, accepted);
    EXPECT_TRUE(accepted);
    // Checked before the refused calls below, which are given the same record.
    EXPECT_EQ(std::string(url.streamid), longest);
    // One byte more, plain or escaped, is refused.
    parse_saying("srt://10.0.0.1:9000?streamid=" + longest + "s", url, accepted);
    EXPECT_FALSE(accepted);
    // "%41" is three characters but one byte, 'A', so this streamid is one byte over the limit,
    // just like the plain one above.
    parse_saying("srt://10.0.0.1:9000?streamid=" + longest + "%41", url, accepted);
    EXPECT_FALSE(accepted);
    // Escapes count as the bytes they stand for.
    std::string escaped;
    // Builds a value three times as long as its decoded form: for the 512 bytes named in the
    // refusals that is 1536 characters. A length check made before decoding would refuse it.
    for (int i = 0; i < SRT_STREAMID_MAX; ++i)
        escaped += "%41";
    parse_saying("srt://10.0.0.1:9000?streamid=" + escaped, url, accepted);
    EXPECT_TRUE(accepted);
    // Shows that the escapes were decoded and that the last byte was not cut off.
    EXPECT_EQ(std::string(url.streamid), std::string(SRT_STREAMID_MAX, 'A'));
}

TEST(SrtUrl, HostNameUpToItsLimit) {
    SrtUrl url;
    bool accepted = false;
    // One byte of SRT_HOST_SIZE is kept for the terminating NUL, so the longest name is one
    // shorter; the message checked below puts it at 255 characters.
    const std::string longest(SRT_HOST_SIZE - 1, 'h');
    parse_saying("srt://" + longest + ":9000", url, accepted);
    EXPECT_TRUE(accepted);
    // The added 'h' makes the name one character too long, and the refusal has to name the limit
    // rather than cut the name short.
    const std::string said = parse_saying("srt://" + longest + "h:9000", url, accepted);
    EXPECT_FALSE(accepted);
    EXPECT_NE(said.find("longer than 255 characters"), std::string::npos) << said;
}

} // namespace
