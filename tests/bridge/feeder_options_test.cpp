/*
 * Checks how parse_feeder_options turns a command line into FeederOptions and into the globals
 * tsdma_device_path, tsdma_crc_mode and stats_json, which it also sets. The helper parse() resets
 * the first two before each call and returns the options with the words they point into. The
 * statistics flag is reset by the tests that use it. Since the globals carry over, each must be
 * read before the next parse. The mapping of results to exit statuses is tested here as well.
 */
#include "bridge.h"
#include "feeder_options.h"
#include "stats_display.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Holds the return value and the options only; the device path and CRC mode have to be read from
// the globals.
struct Parsed {
    int result;
    FeederOptions options;
    // Option values point into the words, as they point into argv.
    std::unique_ptr<std::vector<std::string>> words;
};

// Restores the defaults first, so that a -d or -c from an earlier call cannot leak into this one.
// After -d the global path points into the returned words and is good only while they live.
Parsed parse(std::vector<std::string> arguments) {
    tsdma_device_path = DEFAULT_TSDMA_DEVICE;
    tsdma_crc_mode = 1;
    auto words = std::make_unique<std::vector<std::string>>(std::move(arguments));
    // Inserted before the pointers are taken, because it moves the strings.
    words->insert(words->begin(), "tsfeed");
    std::vector<char *> argv;
    for (auto &word : *words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    Parsed parsed{};
    opterr = 0;
    parsed.result =
        parse_feeder_options(static_cast<int>(words->size()), argv.data(), parsed.options);
    // The vector itself stays in place on the heap, so the stored pointers remain valid.
    parsed.words = std::move(words);
    return parsed;
}

} // namespace

TEST(FeederOptions, Defaults) {
    const Parsed parsed = parse({});
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.options.read_size, 8192);
    EXPECT_EQ(parsed.options.port, -1);
    EXPECT_EQ(parsed.options.option_m, 16);
    EXPECT_EQ(parsed.options.offload_source, 0);
    EXPECT_EQ(parsed.options.rtp, 0);
    EXPECT_STREQ(tsdma_device_path, "/dev/tsdma0");
    EXPECT_EQ(tsdma_crc_mode, 1);
}

TEST(FeederOptions, NumbersAndFlags) {
    struct Case {
        std::vector<std::string> words;
        int32_t port;
        int rtp;
        int32_t crc_mode;
    };
    const Case cases[] = {
        {{"-r", "5000", "-s", "6000"}, 6000, 1, 1}, // -s keeps the RTP flag of -r
        {{"-s", "70000"}, 70000, 0, 1},             // wraps only when handed on
        {{"-s", "12abc"}, 12, 0, 1},
        {{"-s", "abc"}, 0, 0, 1},
        {{"-c", "on"}, -1, 0, 0},
        {{"-c", "off", "-c", "3"}, -1, 0, 3}, // the later occurrence wins
    };
    // The CRC mode is global, so it is checked before the next row parses and resets it.
    for (const Case &c : cases) {
        const Parsed parsed = parse(c.words);
        EXPECT_EQ(parsed.result, 0);
        EXPECT_EQ(parsed.options.port, c.port) << c.words[0] << " " << c.words[1];
        EXPECT_EQ(parsed.options.rtp, c.rtp) << c.words[0];
        EXPECT_EQ(tsdma_crc_mode, c.crc_mode) << c.words[0];
    }
}

TEST(FeederOptions, EveryOptionTakesAnArgument) {
    EXPECT_EQ(parse({"-x"}).result, '?');
    EXPECT_EQ(parse({"-s"}).result, '?');
    const Parsed parsed = parse({"-M", "-5", "-F", "2", "-h", "1", "-m", "9", "-j", "x", "-d",
                                 "/dev/other", "-o", "pattern", "-f", "source"});
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.options.read_size, -5);
    EXPECT_EQ(parsed.options.fec_count, 2);
    EXPECT_EQ(parsed.options.offload_source, 1);
    EXPECT_EQ(parsed.options.option_m, 9);
    EXPECT_STREQ(tsdma_device_path, "/dev/other");
    EXPECT_STREQ(parsed.options.pattern_path, "pattern");
    EXPECT_STREQ(parsed.options.source_path, "source");
}

// The board's long is 32 bits: numbers saturate rather than wrap when narrowed.
TEST(FeederOptions, NumbersSaturateAt32Bits) {
    // Wrapping would turn 4294967296 into 0 and 4294972760 into port 5464; the limits show that
    // neither happens.
    const Parsed parsed = parse({"-M", "4294967296", "-F", "-4294967297", "-h", "4294967297", "-m",
                                 "99999999999", "-c", "-4294967295", "-s", "4294972760"});
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.options.read_size, INT32_MAX);
    EXPECT_EQ(parsed.options.fec_count, INT32_MIN);
    EXPECT_EQ(parsed.options.offload_source, INT32_MAX);
    EXPECT_EQ(parsed.options.option_m, INT32_MAX);
    EXPECT_EQ(tsdma_crc_mode, INT32_MIN);
    EXPECT_EQ(parsed.options.port, INT32_MAX);
}

TEST(ExitStatus, ByteCountsNeverEndAsSuccess) {
    // 8192 and 256 have a low byte of 0, which would read as success, so they map to 1.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {5, 5}, {1316, 1316}, {8192, 1}, {256, 1}};
    for (const auto &[result, status] : cases)
        EXPECT_EQ(exit_status_of(result), status) << result;
}

TEST(FeederOptions, StatsFormat) {
    const struct {
        std::vector<std::string> words;
        int result;
        bool json;
    } cases[] = {
        {{"--stats=json", "-h", "1"}, 0, true},
        {{"--stats", "json"}, 0, true},
        {{"--stats=json", "--stats=text"}, 0, false},
        {{"--stats=xml"}, '?', false},
        {{"--stats"}, '?', false},
    };
    for (const auto &c : cases) {
        // parse() does not reset this flag, and a JSON row would otherwise colour the next one.
        stats_json = false;
        ::testing::internal::CaptureStderr();
        const Parsed parsed = parse(c.words);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(parsed.result, c.result) << c.words[0];
        EXPECT_EQ(stats_json, c.json) << c.words[0];
    }
    stats_json = false;
}

namespace {
std::vector<std::pair<std::string, bool>> priority_calls;
void record_priority(const char *argument, pid_t) {
    // The callback is not handed the format, so it reads the global at the time of the call. That
    // shows whether --stats=json had already taken effect.
    priority_calls.emplace_back(argument, stats_json);
}
} // namespace

// -p is applied after the whole command line is read, in order, so that its
// report can leave standard output to --stats=json wherever that stands.
TEST(FeederOptions, PriorityAppliesAfterTheOptionsInOrder) {
    // The -p words come before --stats=json, so true in both records proves that they were applied
    // afterwards.
    std::string words[] = {"tsfeed", "-p", "5", "-p", "7:1", "--stats=json", "-h", "1"};
    char *argv[] = {words[0].data(), words[1].data(), words[2].data(),
                    words[3].data(), words[4].data(), words[5].data(),
                    words[6].data(), words[7].data(), nullptr};
    FeederOptions options;
    stats_json = false;
    priority_calls.clear();
    EXPECT_EQ(parse_feeder_options(8, argv, options, record_priority), 0);
    const std::vector<std::pair<std::string, bool>> expected = {{"5", true}, {"7:1", true}};
    EXPECT_EQ(priority_calls, expected);
    // Leaves the flag as later tests expect it.
    stats_json = false;
}
