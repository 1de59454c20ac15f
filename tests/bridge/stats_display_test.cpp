// The driver statistics display against hand-made records.
#include "stats_display.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

// Gives hand-made channel records to the text and JSON formatters and to StatsView, and checks
// what they write. The formatters compare a current record with an earlier one: changed fields
// become lines, and the difference in bytes over the elapsed seconds becomes a bitrate. display
// does this for text, where everything asks for unchanged lines too and monitor selects the other
// set of fields. The output goes to a memory stream, whose buffer may be read only after a flush
// or close and must be freed by the caller.
std::string display(const TsdmaChannelStats &now, const TsdmaChannelStats &before, double elapsed,
                    bool everything, bool monitor = false) {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    format_stats_text(out, monitor ? MONITOR_STATS : INPUT_STATS, now, before, elapsed, everything);
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

// The bitrates end with one backspace per character, which takes a terminal's cursor back to their
// start so that the next output overwrites them. The text passed in must include the trailing
// spaces: "0.00   " needs seven backspaces.
std::string rates(const std::string &text) {
    return text + std::string(text.size(), '\b');
}

} // namespace

TEST(StatsDisplay, OnlyChangedLinesThenTheBitrates) {
    TsdmaChannelStats before{}, now{};
    // Equal records give no lines, but the bitrates are written all the same.
    EXPECT_EQ(display(now, before, 2.0, false), rates("0.00   0.00   0.00   "));

    now.locked = 1;
    now.ts_packet_size = 188;
    now.channels[0].bytes = 2500000; // 10 Mbit/s over 2 s
    now.channels[0].lost = 3;
    // 250000 bytes are 2 million bits, over 2 s 1 Mbit/s. Byte counters show up only in the
    // bitrates and get no line of their own.
    now.channels[1].bytes = 250000;
    now.channels[2].bad_fec_offset = 1;
    EXPECT_EQ(display(now, before, 2.0, false),
              "\nState = LOCKED\n\nTS packet size = 188\n\nAV-Data Packets lost = 3\n"
              "\nFEC2 Bad FEC Offset (L) = 1\n" +
                  rates("10.00   1.00   0.00   "));
}

TEST(StatsDisplay, LockedWordChangesAndCounterWrap) {
    TsdmaChannelStats before{}, now{};
    before.locked = 1;
    now.locked = 2; // still locked, but the word changed
    before.channels[0].bytes = 0xFFFFFF00u;
    // The unsigned 32-bit difference stays right across the wrap: 0x100 - 0xFFFFFF00 is 0x200.
    // These 4096 bits in one second are 0.004 Mbit/s, shown as 0.00, where a difference taken
    // without the wrap would give a huge or negative rate.
    now.channels[0].bytes = 0x00000100u; // 512 bytes after a wrap
    EXPECT_EQ(display(now, before, 1.0, false),
              "\nState = LOCKED\n" + rates("0.00   0.00   0.00   "));
    // The earlier record still has 1 here, so the state counts as changed. Zero is unlocked, while
    // both 1 and 2 above read as locked.
    now.locked = 0;
    before.channels[0].bytes = 0x00000100u;
    // 125000 bytes in one second are 1 Mbit/s.
    now.channels[0].bytes = 0x00000100u + 125000u;
    EXPECT_EQ(display(now, before, 1.0, false),
              "\nState = UNLOCKED\n" + rates("1.00   0.00   0.00   "));
}

TEST(StatsDisplay, FullDisplayListsEveryLineInOrder) {
    TsdmaChannelStats s{};
    // The same record is passed as current and earlier, so no line can come from a change; they
    // appear only because everything is asked for.
    const std::string text = display(s, s, 1.0, true);
    const char *expected_lines[] = {"\nState = UNLOCKED\n",
                                    "\nCRC Errors = 0\n",
                                    "\nTS packet size = 0\n",
                                    "\nTS packet per Frame = 0\n",
                                    "\nMax xmit queue length = 0\n",
                                    "\nFEC column = 0\n",
                                    "\nFEC row = 0\n",
                                    "\nAV-Data Packets dropped = 0\n",
                                    "\nAV-Data Packets dropped events = 0\n",
                                    "\nAV-Data Packets dropped maxburst = 0\n",
                                    "\nAV-Data Bad RTP header = 0\n",
                                    "\nAV-Data Packets reordered = 0\n",
                                    "\nAV-Data Packets duplicated = 0\n",
                                    "\nAV-Data Packets recovered = 0\n",
                                    "\nAV-Data Packets lost = 0\n",
                                    "\nAV-Data Packets overrun = 0\n",
                                    "\nFEC1 Packets dropped = 0\n",
                                    "\nFEC1 Packets dropped events = 0\n",
                                    "\nFEC1 Packets dropped maxburst = 0\n",
                                    "\nFEC1 Bad RTP header = 0\n",
                                    "\nFEC1 Bad FEC header = 0\n",
                                    "\nFEC1 Bad FEC Row (D) = 0\n",
                                    "\nFEC1 Bad FEC Col (L) = 0\n",
                                    "\nFEC1 Bad FEC Offset (L) = 0\n",
                                    "\nFEC2 Packets dropped = 0\n",
                                    "\nFEC2 Packets dropped events = 0\n",
                                    "\nFEC2 Packets dropped maxburst = 0\n",
                                    "\nFEC2 Bad RTP header = 0\n",
                                    "\nFEC2 Bad FEC header = 0\n",
                                    "\nFEC2 Bad FEC Row (D) = 0\n",
                                    "\nFEC2 Bad FEC Col (L) = 0\n",
                                    "\nFEC2 Bad FEC Offset (L) = 0\n"};
    std::string joined;
    for (const char *line : expected_lines)
        joined += line;
    // Comparing one joined string also checks the order and that no further line is present. A
    // field added to the display needs its line in the list at the right place.
    EXPECT_EQ(text, joined + rates("0.00   0.00   0.00   "));
}

TEST(StatsDisplay, MonitorReadsItsOwnWords) {
    TsdmaChannelStats before{}, now{};
    // 1250000 bytes in one second are 10 Mbit/s. The monitor has a single bitrate, where the input
    // has three.
    now.channels[0].monitor_bytes = 1250000;
    now.channels[0].bytes = 999; // not the monitor's counter
    now.channels[0].dropped_overflow = 4;
    now.channels[0].dropped_short = 2;
    EXPECT_EQ(display(now, before, 1.0, false, true),
              "\nAV-MON Packets dropped for overflow = 4\n"
              "\nAV-MON Packets dropped (shorter than 188) = 2\n" +
                  rates("10.00   "));
}

TEST(StatsDisplay, NoElapsedTimeShowsNoRate) {
    TsdmaChannelStats before{}, now{};
    // With no time elapsed the rate would be 0 divided by 0; the display has to show 0.00 instead.
    EXPECT_EQ(display(now, before, 0.0, false), rates("0.00   0.00   0.00   "));
    EXPECT_EQ(display(now, before, 0.0, false, true), rates("0.00   "));
}

TEST(StatsDisplay, ElapsedTimeBorrowsASecond) {
    // The times are seconds and microseconds. 100000 - 900000 is negative, so one of the two
    // seconds is borrowed: 1 s and 200000 us. The second pair needs no borrowing.
    EXPECT_DOUBLE_EQ(elapsed_seconds({10, 900000}, {12, 100000}), 1.2);
    EXPECT_DOUBLE_EQ(elapsed_seconds({10, 100000}, {12, 600000}), 2.5);
}

TEST(StatsDisplay, JsonLineCarriesCountersBitratesAndTime) {
    TsdmaGlobalStats global{{7, 8, 9, 1}};
    TsdmaChannelStats before{}, now{};
    before.channels[0].bytes = 0xFFFFFF00u; // the counter wraps between the reads
    // The counter stands at 2499744, and the difference across the wrap is 2500000 bytes, 10
    // Mbit/s over 2 s. The JSON line has to carry the raw counter beside the rate from the
    // difference.
    now.channels[0].bytes = 2500000 - 0x100;
    now.channels[2].bytes = 250000;
    now.channels[0].lost = 3;
    now.channels[1].bad_fec_offset = 4;
    // Over the same 2 s this gives 5 Mbit/s in the monitor's line.
    now.channels[0].monitor_bytes = 1250000;
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    // 12.5 is the time stamp printed in the line, 2.0 the elapsed seconds the bitrates are divided
    // by.
    format_stats_json(out, INPUT_STATS, global, now, before, 12.5, 2.0, false);
    format_stats_json(out, MONITOR_STATS, global, now, before, 14.5, 2.0, true);
    fclose(out);
    const std::string lines(text, size);
    free(text);
    // Each call writes one line, so the first newline separates the input record from the
    // monitor's.
    const size_t end = lines.find('\n');
    ASSERT_NE(end, std::string::npos);
    const std::string input = lines.substr(0, end + 1), monitor = lines.substr(end + 1);
    // Just these parts are looked for, so other fields between them may change without failing the
    // test.
    for (const char *part :
         {"{\"monotonic\":12.500000,\"final\":false,", "\"word0\":7,", "\"word3\":1}",
          "\"AV-Data\":{\"bytes\":2499744,", "\"lost\":3,", "\"bad_fec_offset\":4}",
          "\"bitrates_mbps\":{\"AV-Data\":10.000000,\"FEC1\":0.000000,\"FEC2\":1.000000}}\n"})
        EXPECT_NE(input.find(part), std::string::npos) << part;
    // The backspaces belong to the text display and would spoil a JSON line.
    EXPECT_EQ(input.find('\b'), std::string::npos);
    for (const char *part : {"\"final\":true", "\"AV-MON\":{\"monitor_bytes\":1250000,",
                             "\"bitrates_mbps\":{\"AV-MON\":5.000000}}\n"})
        EXPECT_NE(monitor.find(part), std::string::npos) << part;
    EXPECT_EQ(monitor.find("FEC1"), std::string::npos);
}

// The view keeps the record it was last shown: a snapshot prints nothing, a
// poll prints what changed since, the final showing prints everything.
TEST(StatsDisplay, ViewComparesWithTheRecordItLastSaw) {
    for (const StatsFormat format : {StatsFormat::text, StatsFormat::json}) {
        char *text = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&text, &size);
        StatsView view(MONITOR_STATS, format, out);
        const TsdmaGlobalStats global{};
        TsdmaChannelStats stats{};
        stats.crc_errors = 5;
        view.show(global, stats, StatsShow::snapshot);
        // The size is updated only on a flush or close. Without this the check for 0 would pass
        // even if the snapshot had written something.
        fflush(out);
        EXPECT_EQ(size, 0u);
        stats.channels[0].dropped_short = 1;
        // The CRC count of 5 was already in the snapshot, so this poll reports the dropped packet
        // alone.
        view.show(global, stats, StatsShow::changes);
        // Nothing has changed since the poll, yet the CRC count must appear now.
        view.show(global, stats, StatsShow::final);
        fclose(out);
        const std::string shown(text, size);
        free(text);
        if (format == StatsFormat::text) {
            // The monitor's byte counter stays at 0, so the rate is 0.00 however long the test
            // takes between the calls.
            const std::string poll =
                "\nAV-MON Packets dropped (shorter than 188) = 1\n" + rates("0.00   ");
            const std::string final_head = "\nState = UNLOCKED\n\nCRC Errors = 5\n";
            EXPECT_EQ(shown.substr(0, poll.size()), poll) << shown;
            // The full listing starts right behind the poll's last backspace.
            EXPECT_EQ(shown.compare(poll.size(), final_head.size(), final_head), 0) << shown;
        } else {
            const size_t end = shown.find('\n');
            ASSERT_NE(end, std::string::npos);
            EXPECT_NE(shown.find("\"final\":false"), std::string::npos);
            EXPECT_GT(shown.find("\"final\":true"), end) << shown;
            // The second newline is the last character, so there are exactly two lines, the poll
            // and the final one, and the snapshot added none.
            EXPECT_EQ(shown.find('\n', end + 1), shown.size() - 1) << shown;
        }
    }
}
