// --metrics-file: the exposition text from the counter tables, the file that
// is replaced whole, and what the view writes to it at the polls and the stop.
#include "metrics_file.h"
#include "process.h"
#include "stats_display.h"
#include "temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>

using namespace testing_support;

namespace {

// Renders one record through format_stats_metrics into memory and returns the text, so a test can
// compare it without a file. The buffer that open_memstream allocates belongs to the caller, hence
// the copy into a string and the free.
std::string metrics(const StatsLayout &layout, const char *device, const TsdmaGlobalStats &global,
                    const TsdmaChannelStats &now, const TsdmaChannelStats &before, double elapsed,
                    bool running) {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    format_stats_metrics(out, layout, device, global, now, before, elapsed, running);
    // Closing comes before text and size are read: a memory stream settles both only at a flush or
    // a close.
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

// Lists what a directory holds, hidden names included, so a leftover temporary shows up. The order
// is whatever readdir gives, so a caller expecting several names would have to sort them. A
// directory that can't be opened gives an empty list, which fails a comparison with a list that
// names a file.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent *entry = readdir(d))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(d);
    return names;
}

} // namespace

// Compares the whole text, so the order of the metrics, the HELP wording, the types and the number
// formats are all pinned here. A change to the monitor's counter table or to the formatter has to
// be matched in the expected string.
TEST(Metrics, MonitorRecordAsExposition) {
    const TsdmaGlobalStats global{{5, 6, 7, 8}};
    TsdmaChannelStats before{}, now{};
    now.locked = 1;
    now.crc_errors = 2;
    now.ts_packet_size = 188;
    now.channels[0].monitor_bytes = 1250000; // 5 Mbit/s over 2 s
    now.channels[0].bytes = 999;             // not the monitor's counter
    now.channels[0].dropped = 3;
    now.channels[0].dropped_overflow = 4;
    now.channels[0].dropped_short = 1;
    const std::string expected =
        R"(# HELP tsmonitor_running 1 while the program polls the driver; 0 in the file left at its stop.
# TYPE tsmonitor_running gauge
tsmonitor_running{device="/dev/tsdma2"} 1
# HELP tsmonitor_driver_global_word The words of the driver's global statistics, as the driver defines them.
# TYPE tsmonitor_driver_global_word untyped
tsmonitor_driver_global_word{device="/dev/tsdma2",word="0"} 5
tsmonitor_driver_global_word{device="/dev/tsdma2",word="1"} 6
tsmonitor_driver_global_word{device="/dev/tsdma2",word="2"} 7
tsmonitor_driver_global_word{device="/dev/tsdma2",word="3"} 8
# HELP tsmonitor_locked The lock word: non-zero while locked.
# TYPE tsmonitor_locked gauge
tsmonitor_locked{device="/dev/tsdma2"} 1
# HELP tsmonitor_crc_errors_total CRC errors.
# TYPE tsmonitor_crc_errors_total counter
tsmonitor_crc_errors_total{device="/dev/tsdma2"} 2
# HELP tsmonitor_ts_packet_size_bytes Size of the TS packets.
# TYPE tsmonitor_ts_packet_size_bytes gauge
tsmonitor_ts_packet_size_bytes{device="/dev/tsdma2"} 188
# HELP tsmonitor_ts_packets_per_frame TS packets in each datagram.
# TYPE tsmonitor_ts_packets_per_frame gauge
tsmonitor_ts_packets_per_frame{device="/dev/tsdma2"} 0
# HELP tsmonitor_max_transmit_queue_length The longest the transmit queue has been.
# TYPE tsmonitor_max_transmit_queue_length gauge
tsmonitor_max_transmit_queue_length{device="/dev/tsdma2"} 0
# HELP tsmonitor_fec_columns FEC columns (L).
# TYPE tsmonitor_fec_columns gauge
tsmonitor_fec_columns{device="/dev/tsdma2"} 0
# HELP tsmonitor_fec_rows FEC rows (D).
# TYPE tsmonitor_fec_rows gauge
tsmonitor_fec_rows{device="/dev/tsdma2"} 0
# HELP tsmonitor_sent_bytes_total Bytes of the monitor stream sent.
# TYPE tsmonitor_sent_bytes_total counter
tsmonitor_sent_bytes_total{device="/dev/tsdma2",channel="AV-MON"} 1250000
# HELP tsmonitor_dropped_packets_total Packets dropped.
# TYPE tsmonitor_dropped_packets_total counter
tsmonitor_dropped_packets_total{device="/dev/tsdma2",channel="AV-MON"} 3
# HELP tsmonitor_overflow_dropped_packets_total Packets dropped for an overflow.
# TYPE tsmonitor_overflow_dropped_packets_total counter
tsmonitor_overflow_dropped_packets_total{device="/dev/tsdma2",channel="AV-MON"} 4
# HELP tsmonitor_short_dropped_packets_total Packets dropped for being shorter than 188 bytes.
# TYPE tsmonitor_short_dropped_packets_total counter
tsmonitor_short_dropped_packets_total{device="/dev/tsdma2",channel="AV-MON"} 1
# HELP tsmonitor_data_rate_bytes_per_second Data rate of the channel since the previous poll.
# TYPE tsmonitor_data_rate_bytes_per_second gauge
tsmonitor_data_rate_bytes_per_second{device="/dev/tsdma2",channel="AV-MON"} 625000.000
)";
    // The earlier record is all zero, so the rate is (1250000 - 0) / 2.0 = 625000 bytes per
    // second, printed with three decimals, while the counters are printed as whole numbers.
    EXPECT_EQ(metrics(MONITOR_STATS, "/dev/tsdma2", global, now, before, 2.0, true), expected);
}

// The three input channels share most counters: each metric comes once, its
// values for every channel that has it right after its HELP and TYPE lines.
TEST(Metrics, InputMetricsGatherTheirChannels) {
    const TsdmaGlobalStats global{};
    TsdmaChannelStats before{}, now{};
    before.channels[0].bytes = 0xFFFFFF00u; // wraps between the reads
    // This is 2499744. Subtracting 0xFFFFFF00 modulo 2^32 gives 2499744 + 256 = 2500000 bytes, and
    // over 2 seconds that is the 1250000.000 expected below. A difference taken without the wrap
    // would be hugely negative.
    now.channels[0].bytes = 2500000 - 0x100;
    now.channels[0].lost = 3;
    now.channels[1].dropped = 5;
    now.channels[2].bad_fec_offset = 7;
    const std::string text = metrics(INPUT_STATS, "/dev/tsdma0", global, now, before, 2.0, false);
    std::istringstream lines(text);
    // The family is the name from the latest HELP line. The TYPE line and the samples that follow
    // are held against it, which is what proves the grouping.
    std::string line, family;
    std::set<std::string> families;
    std::map<std::string, std::string> values; // name{labels} -> value
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, second, name, type;
        words >> first;
        if (first == "#") {
            words >> second >> name;
            if (second == "TYPE") {
                words >> type;
                EXPECT_EQ(name, family) << "TYPE without its HELP: " << line;
                // A name that is nothing but the suffix doesn't count as a total. The comparison
                // on the next line works both ways: a counter has to end in _total, and nothing
                // else may.
                const bool total = name.size() > 6 && name.ends_with("_total");
                EXPECT_EQ(type == "counter", total) << line;
            } else {
                // A comment line has to be either TYPE or HELP; on another kind the test ends
                // here, since the family would no longer be known.
                ASSERT_EQ(second, "HELP") << line;
                // The insert reports false for a name seen before, so a metric whose channels were
                // split into two groups fails here even if each group is well formed by itself.
                EXPECT_TRUE(families.insert(name).second) << "metric twice: " << name;
                family = name;
            }
            continue;
        }
        EXPECT_EQ(first.substr(0, first.find('{')), family) << "strayed: " << line;
        // The key is the whole first word, labels included, so the same metric on two channels
        // gives two entries. Splitting at blanks relies on label values that contain none.
        words >> values[first];
    }
    // There are far fewer names than values (24 against 43), because the global words share one
    // name and the channels share names such as tsfeed_dropped_packets_total.
    EXPECT_EQ(families.size(), 24u);
    const std::string d = "{device=\"/dev/tsdma0\"";
    EXPECT_EQ(values["tsfeed_running" + d + "}"], "0");
    EXPECT_EQ(values["tsfeed_lost_packets_total" + d + ",channel=\"AV-Data\"}"], "3");
    EXPECT_EQ(values["tsfeed_dropped_packets_total" + d + ",channel=\"FEC1\"}"], "5");
    EXPECT_EQ(values["tsfeed_dropped_packets_total" + d + ",channel=\"FEC2\"}"], "0");
    EXPECT_EQ(values["tsfeed_bad_fec_offset_packets_total" + d + ",channel=\"FEC2\"}"], "7");
    // Looked up with count, because operator[] would insert an empty entry for the absent key and
    // make the total at the end one too high.
    EXPECT_EQ(values.count("tsfeed_bad_fec_offset_packets_total" + d + ",channel=\"AV-Data\"}"),
              0u);
    EXPECT_EQ(values["tsfeed_data_rate_bytes_per_second" + d + ",channel=\"AV-Data\"}"],
              "1250000.000");
    // 4 global words, the lock word, 6 record words, 10 + 9 + 9 channel
    // counters, 3 data rates and the running gauge.
    EXPECT_EQ(values.size(), 4u + 1 + 6 + 28 + 3 + 1);
}

// The device name holds a real quote, backslash and newline. Each has to come out as a
// two-character escape: a raw quote would close the label early, and a raw newline would cut the
// sample in two.
TEST(Metrics, LabelValuesAreEscaped) {
    const std::string text = metrics(MONITOR_STATS, "/dev/a\"b\\c\nd", TsdmaGlobalStats{},
                                     TsdmaChannelStats{}, TsdmaChannelStats{}, 1.0, true);
    EXPECT_NE(text.find("tsmonitor_locked{device=\"/dev/a\\\"b\\\\c\\nd\"} 0\n"), std::string::npos)
        << text;
}

// Each publish replaces the file whole, readable by the collector whatever
// the umask, and leaves nothing else in the directory.
TEST(MetricsFile, ReplacesTheFileWhole) {
    TempDir dir;
    const std::string path = dir.file("board.prom");
    MetricsFile file(path.c_str(), "/dev/tsdma0");
    // With this mask a file created as 0644 ends up 0600, so the mode checked below holds only if
    // publishing sets it explicitly. The mask belongs to the whole process, so it is put back
    // before any assertion can leave the test.
    const mode_t old_mask = umask(077);
    fputs("first 1\n", file.begin());
    file.publish();
    EXPECT_EQ(read_file(path), "first 1\n");
    // One byte shorter than the first text: writing over the old file without truncating it would
    // leave an extra newline at the end, and the comparison would fail.
    fputs("second\n", file.begin());
    file.publish();
    umask(old_mask);
    EXPECT_EQ(read_file(path), "second\n");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    // A single name means that no temporary file is left behind after either publish.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"board.prom"});
}

// A failure warns once; a success after it says so; a new failure warns again.
TEST(MetricsFile, WarnsOnceUntilItRecovers) {
    TempDir dir;
    const std::string sub = dir.file("gone");
    const std::string path = sub + "/board.prom";
    // The parent directory doesn't exist yet, so creating the file fails until the mkdir further
    // down.
    MetricsFile file(path.c_str(), "/dev/tsdma0");
    // Runs one full begin, write and publish and returns just what that round printed to stderr.
    // The stream is written to unchecked, so begin() has to return a usable one even while the
    // file can't be created.
    const auto publish = [&] {
        testing::internal::CaptureStderr();
        fputs("x 1\n", file.begin());
        file.publish();
        return testing::internal::GetCapturedStderr();
    };
    const std::string warning =
        "Cannot write the metrics file " + path + " (create): No such file or directory\n";
    EXPECT_EQ(publish(), warning);
    EXPECT_EQ(publish(), "");
    // Creating the directory removes the cause, so the same object recovers without being rebuilt.
    // The recovery is reported once, and the publish after it is silent again.
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    EXPECT_EQ(publish(), "Metrics file " + path + " written again\n");
    EXPECT_EQ(publish(), "");
    EXPECT_EQ(read_file(path), "x 1\n");
    // A directory in the file's place: the rename fails, the temporary goes.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    const std::string second = publish();
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // system's reason after the colon is left open.
    EXPECT_EQ(second.rfind("Cannot write the metrics file " + path + " (rename): ", 0), 0u)
        << second;
    EXPECT_EQ(entries(sub), std::vector<std::string>{"board.prom"});
    ASSERT_EQ(rmdir(path.c_str()), 0);
}

// With the text display, the final display stays the last poll's record while
// the metrics take the record read at the stop, marked stopped.
TEST(Metrics, ViewWritesEveryPollAndTheStop) {
    TempDir dir;
    const std::string path = dir.file("m.prom");
    MetricsFile file(path.c_str(), "/dev/tsdma2");
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    StatsView view(MONITOR_STATS, StatsFormat::text, out, &file);
    const TsdmaGlobalStats global{};
    TsdmaChannelStats stats{};
    // The snapshot gives the view its starting record but writes no metrics; the file first
    // appears with the poll below.
    view.show(global, stats, StatsShow::snapshot);
    EXPECT_FALSE(file_exists(path));
    stats.channels[0].dropped_short = 1;
    view.show(global, stats, StatsShow::changes);
    const std::string polled = read_file(path);
    EXPECT_NE(polled.find("tsmonitor_running{device=\"/dev/tsdma2\"} 1\n"), std::string::npos);
    EXPECT_NE(polled.find("short_dropped_packets_total{device=\"/dev/tsdma2\",channel=\"AV-MON\"} "
                          "1\n"),
              std::string::npos);
    // Differs from the polled 1, so the two outputs show which record each of them used: the
    // display has to keep 1 and the file has to take 9.
    stats.channels[0].dropped_short = 9; // read again at the stop
    view.show(global, stats, StatsShow::final);
    fclose(out);
    const std::string shown(text, size);
    free(text);
    // Once at the poll, once in the final display.
    const std::string line = "\nAV-MON Packets dropped (shorter than 188) = 1\n";
    // The inner find locates the first copy and the outer one starts a character later, so two
    // copies are needed. With no copy at all, npos + 1 wraps to 0, the search runs from the start
    // and still finds nothing.
    EXPECT_NE(shown.find(line, shown.find(line) + 1), std::string::npos) << shown;
    EXPECT_EQ(shown.find("= 9"), std::string::npos) << shown;
    const std::string final_text = read_file(path);
    EXPECT_NE(final_text.find("tsmonitor_running{device=\"/dev/tsdma2\"} 0\n"), std::string::npos);
    // No other counter in this record is non-zero, so a sample ending in 9 can only be the
    // short-packet count read at the stop.
    EXPECT_NE(final_text.find("channel=\"AV-MON\"} 9\n"), std::string::npos) << final_text;
}

// A stop on a failed request writes the last poll's counts marked stopped;
// before any poll there is nothing to mark.
TEST(Metrics, FailedStopMarksTheLastPoll) {
    TempDir dir;
    const std::string path = dir.file("m.prom");
    MetricsFile file(path.c_str(), "/dev/tsdma2");
    // The display output isn't examined here, so it is thrown away; the metrics file is what
    // counts.
    FILE *out = fopen("/dev/null", "w");
    StatsView view(MONITOR_STATS, StatsFormat::json, out, &file);
    view.metrics_stopped();
    EXPECT_FALSE(file_exists(path));
    TsdmaChannelStats stats{};
    stats.channels[0].monitor_bytes = 4000;
    view.show(TsdmaGlobalStats{}, stats, StatsShow::changes);
    // No new record is passed in, so the view has to have kept the one from the poll. The file is
    // written again with running at 0 and the 4000 bytes unchanged.
    view.metrics_stopped();
    fclose(out);
    const std::string text = read_file(path);
    EXPECT_NE(text.find("tsmonitor_running{device=\"/dev/tsdma2\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("tsmonitor_sent_bytes_total{device=\"/dev/tsdma2\",channel=\"AV-MON\"} "
                        "4000\n"),
              std::string::npos);
    // The rate is 0 in the stopped file although bytes were counted. The three decimals set this
    // line apart from the counters that are 0.
    EXPECT_NE(text.find("channel=\"AV-MON\"} 0.000\n"), std::string::npos) << text;
}
