/*
 * Runs numbered datagrams through the Impairer in memory, without sockets or clocks, and checks
 * what comes out against the events and totals it reports. A helper feeds a whole stream and
 * flushes it, and a second one recomputes copies and overtakings from the output alone, so that
 * tests with random settings need no fixed expectations. Fixed seeds keep the statistical tests
 * repeatable. The last tests cover the parsing of option values and finding the payload in an RTP
 * packet.
 */
#include "impairment.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// One finished run. A duplicated datagram has its index in sent twice, and a dropped one not at
// all.
struct Outcome {
    std::vector<uint64_t> sent; // arrival indices in the order sent
    std::vector<ImpairmentEvent> events;
    ImpairmentTotals totals;
};

// Both vectors are passed to every call and not cleared in between, so they end up holding the
// whole run in order. Indices start at 1, as the Fenwick tree below needs. Sequence numbers are
// offset by 1000 so that a log line shows which of the two it used; they wrap in the longest runs,
// which is harmless because the checks go by index.
Outcome impair(const ImpairmentSettings &settings, uint64_t count) {
    Impairer impairer(settings);
    Outcome run;
    std::vector<Datagram> send;
    for (uint64_t index = 1; index <= count; ++index) {
        Datagram datagram;
        datagram.index = index;
        datagram.sequence = static_cast<uint16_t>(1000 + index);
        datagram.rtp = true;
        impairer.arrive(std::move(datagram), send, run.events);
    }
    // Held datagrams come out only here if too few followed them, so the output and the totals
    // must be read after the flush.
    impairer.flush(send, run.events);
    for (const Datagram &datagram : send)
        run.sent.push_back(datagram.index);
    run.totals = impairer.totals();
    return run;
}

std::vector<uint64_t> indices_of(const Outcome &run, ImpairmentAction action) {
    std::vector<uint64_t> found;
    for (const ImpairmentEvent &event : run.events)
        if (event.action == action)
            found.push_back(event.index);
    return found;
}

// What every run must keep whatever it was asked: the log accounts for every
// datagram, and each move names exactly how many later datagrams overtook it.
void expect_log_explains_output(const Outcome &run, uint64_t count) {
    const auto dropped = indices_of(run, ImpairmentAction::drop);
    const auto duplicated = indices_of(run, ImpairmentAction::duplicate);
    std::map<uint64_t, int> expected_copies;
    for (uint64_t index = 1; index <= count; ++index)
        expected_copies[index] = 1;
    for (uint64_t index : dropped)
        expected_copies[index] = 0;
    for (uint64_t index : duplicated)
        ++expected_copies[index];
    // Starting from a zero for each index gives both maps the same keys. A dropped datagram then
    // compares as 0 with 0, and an index that was never fed in adds a key and fails.
    std::map<uint64_t, int> copies;
    for (uint64_t index = 1; index <= count; ++index)
        copies[index] = 0;
    for (uint64_t index : run.sent)
        ++copies[index];
    EXPECT_EQ(copies, expected_copies);
    EXPECT_EQ(run.totals.sent, run.sent.size());
    EXPECT_EQ(run.totals.sent, count - dropped.size() + duplicated.size());

    std::map<uint64_t, uint32_t> moved;
    for (const ImpairmentEvent &event : run.events)
        if (event.action == ImpairmentAction::move)
            moved[event.index] = event.places;
    // Two moves logged for the same index would fall together in the map and make the sizes
    // differ.
    EXPECT_EQ(run.totals.moved, moved.size());
    // Counts of what was sent so far, by arrival index (a Fenwick tree).
    std::vector<uint32_t> tree(count + 1, 0);
    // Sums by stripping the lowest set bit, which index & (~index + 1) isolates. For 6 it adds
    // tree[6], covering 5 and 6, and tree[4], covering 1 to 4. This keeps runs of 100000 datagrams
    // quick, where comparing every pair would not be.
    const auto sent_up_to = [&tree](uint64_t index) {
        uint32_t sum = 0;
        for (; index > 0; index -= index & (~index + 1))
            sum += tree[index];
        return sum;
    };
    for (size_t at = 0; at < run.sent.size(); ++at) {
        const uint64_t index = run.sent[at];
        // Relies on a copy directly following its original; a copy sent later would be checked as
        // a datagram of its own.
        if (at == 0 || run.sent[at - 1] != index) { // not the copy of a duplicate
            // Of the datagrams sent before this one, those with a lower index did not overtake it,
            // so the rest did. For the output 1 3 4 2, the 2 has three before it and one of them
            // is lower, which leaves 2 places.
            const uint32_t overtaken = static_cast<uint32_t>(at) - sent_up_to(index);
            const auto entry = moved.find(index);
            EXPECT_EQ(overtaken, entry == moved.end() ? 0 : entry->second) << "index " << index;
        }
        // Done after the query so that a datagram isn't counted among those before it. Adding the
        // lowest set bit climbs to each node that covers the index: 5, 6, 8 for index 5 of 8.
        // Copies are added too, so a duplicated overtaker counts as two places.
        for (uint64_t node = index; node <= count; node += node & (~node + 1))
            ++tree[node];
    }
}

TEST(Impairer, DropEveryNthIsExactAndLoggedBySequenceNumber) {
    ImpairmentSettings settings;
    settings.drop_every = 5;
    const Outcome run = impair(settings, 22);
    EXPECT_EQ(indices_of(run, ImpairmentAction::drop), (std::vector<uint64_t>{5, 10, 15, 20}));
    ASSERT_EQ(run.events.size(), 4u);
    EXPECT_EQ(format_event(run.events[0]), "drop 1005");
    EXPECT_EQ(run.totals.dropped, 4u);
    expect_log_explains_output(run, 22);
}

// Each run builds a new Impairer, so equal output shows that the seed and the settings alone
// decide it.
TEST(Impairer, SameSeedSameRunOtherSeedOtherRun) {
    ImpairmentSettings settings;
    settings.loss = 0.05;
    settings.duplicate = 0.02;
    settings.reorder = 0.02;
    settings.reorder_places = 3;
    const Outcome first = impair(settings, 3000);
    const Outcome again = impair(settings, 3000);
    EXPECT_EQ(first.sent, again.sent);
    settings.seed = 2;
    EXPECT_NE(impair(settings, 3000).sent, first.sent);
}

TEST(Impairer, RatesFollowTheSettings) {
    ImpairmentSettings settings;
    settings.seed = 7;
    settings.loss = 0.02;
    settings.duplicate = 0.01;
    settings.reorder = 0.005;
    settings.reorder_places = 4;
    const uint64_t count = 100000;
    const Outcome run = impair(settings, count);
    EXPECT_NEAR(static_cast<double>(run.totals.dropped) / count, 0.02, 0.003);
    // Only datagrams that survive the loss can be duplicated or moved, hence the factor 0.98:
    // about 980 duplicates and 490 moves in 100000.
    EXPECT_NEAR(static_cast<double>(run.totals.duplicated) / count, 0.01 * 0.98, 0.002);
    EXPECT_NEAR(static_cast<double>(run.totals.moved) / count, 0.005 * 0.98, 0.0015);
    expect_log_explains_output(run, count);
}

TEST(Impairer, GilbertElliottLosesInBurstsOfTheExpectedLength) {
    ImpairmentSettings settings;
    settings.seed = 3;
    settings.burst = true;
    settings.burst_enter = 0.002;
    // The chance of leaving is drawn per datagram, so the mean length is 1 / 0.25 = 4.
    settings.burst_leave = 0.25; // mean burst 4
    const Outcome run = impair(settings, 200000);
    const auto dropped = indices_of(run, ImpairmentAction::drop);
    ASSERT_FALSE(dropped.empty());
    // The first drop opens the first burst, which is why the list must not be empty. Drops at 7,
    // 8, 9 and 20 make bursts of 3 and 1.
    std::vector<uint64_t> bursts{1};
    for (size_t at = 1; at < dropped.size(); ++at) {
        if (dropped[at] == dropped[at - 1] + 1)
            ++bursts.back();
        else
            bursts.push_back(1);
    }
    const double mean = static_cast<double>(dropped.size()) / static_cast<double>(bursts.size());
    EXPECT_NEAR(mean, 4.0, 0.6);
    // About one burst in ten is longer than 8 (0.75 to the 8th power), and some 400 bursts are
    // expected, so a run without one would mean that the lengths are not spread as they should be.
    EXPECT_GT(*std::max_element(bursts.begin(), bursts.end()), 8u);
    EXPECT_NEAR(static_cast<double>(bursts.size()) / 200000, 0.002, 0.0005);

    // A cap ends every burst, however unlikely leaving is.
    settings.burst_leave = 0.01;
    settings.burst_max = 5;
    const auto capped = indices_of(impair(settings, 50000), ImpairmentAction::drop);
    ASSERT_FALSE(capped.empty());
    uint64_t length = 1, longest = 1;
    for (size_t at = 1; at < capped.size(); ++at) {
        length = capped[at] == capped[at - 1] + 1 ? length + 1 : 1;
        longest = std::max(longest, length);
    }
    // Equality checks both sides: no burst passes the cap, and the cap is really reached. Without
    // it the mean would be 100.
    EXPECT_EQ(longest, 5u);
    settings.burst_max = 0;

    // Certain entry and exit: every other datagram.
    settings.burst_enter = 1.0;
    settings.burst_leave = 1.0;
    // The first datagram enters a burst and is lost, the second leaves it and passes, the third
    // enters again. Leaving and entering therefore can't both happen on one datagram.
    EXPECT_EQ(indices_of(impair(settings, 8), ImpairmentAction::drop),
              (std::vector<uint64_t>{1, 3, 5, 7}));
}

TEST(Impairer, ReorderedDatagramsAreOvertakenByExactlyKUnlessTheStreamEnds) {
    ImpairmentSettings settings;
    settings.seed = 11;
    settings.reorder = 0.05;
    settings.reorder_places = 6;
    settings.duplicate = 0.03;
    settings.loss = 0.03;
    const uint64_t count = 20000;
    const Outcome run = impair(settings, count);
    ASSERT_GT(run.totals.moved, 500u);
    for (const ImpairmentEvent &event : run.events) {
        // Datagrams held close to the end may be flushed before six have passed them, so the last
        // ones are left out here; the check after the loop still covers them.
        if (event.action == ImpairmentAction::move && event.index < count - 20) {
            EXPECT_EQ(event.places, 6u);
        }
    }
    expect_log_explains_output(run, count);
}

TEST(Impairer, EndOfStreamReleasesWhatIsHeldWithTheTruePlaces) {
    ImpairmentSettings settings;
    settings.reorder = 1.0; // everything would be held, but only so many fit
    settings.reorder_places = 5;
    const Outcome run = impair(settings, 3);
    // Nothing overtook anything: the three leave in order and nothing is a move.
    EXPECT_EQ(run.sent, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_TRUE(run.events.empty());

    const Outcome full = impair(settings, Impairer::MAX_HELD + 10);
    expect_log_explains_output(full, Impairer::MAX_HELD + 10);
    // Ten more arrive than can be held. Only the MAX_HELD that filled the space count as moved;
    // the ten after them do not.
    EXPECT_EQ(full.totals.moved, Impairer::MAX_HELD);
}

// Percentages come back as fractions, with 0 and 100 both allowed. "nan" matters because C number
// parsing accepts it, while it lies in no range.
TEST(ImpairmentText, ParsesPercentagesAndRejectsMistakes) {
    struct Case {
        const char *text;
        bool ok;
        double fraction;
    } cases[] = {{"1", true, 0.01}, {"0.5", true, 0.005}, {"100", true, 1.0},
                 {"0", true, 0.0},  {"101", false, 0},    {"-1", false, 0},
                 {"", false, 0},    {"1x", false, 0},     {"nan", false, 0}};
    for (const Case &c : cases) {
        double fraction = -1;
        EXPECT_EQ(parse_percent(c.text, fraction), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(fraction, c.fraction) << c.text;
        }
    }
    double first = 0, second = 0;
    EXPECT_TRUE(parse_percent_pair("0.5:20", first, second));
    EXPECT_DOUBLE_EQ(first, 0.005);
    EXPECT_DOUBLE_EQ(second, 0.2);
    EXPECT_FALSE(parse_percent_pair("0.5", first, second));
    EXPECT_FALSE(parse_percent_pair("0.5:", first, second));
    uint32_t places = 0;
    EXPECT_TRUE(parse_percent_places("0.5:3", first, places));
    EXPECT_EQ(places, 3u);
    EXPECT_FALSE(parse_percent_places("0.5:0", first, places));
    // A negative count must be refused and not wrap round to a huge unsigned number of places.
    EXPECT_FALSE(parse_percent_places("0.5:-2", first, places));
    EXPECT_FALSE(parse_percent_places("5", first, places));
}

TEST(ImpairmentText, RtpPayloadSkipsCsrcsExtensionAndPadding) {
    std::vector<uint8_t> packet(12 + 8 + 4 + 4 + 10 + 3, 0);
    packet[0] = 0x80 | 0x20 | 0x10 | 2; // padding, extension, two CSRCs
    // This is the low byte of the extension's length field, which counts 32-bit words beyond the
    // extension's own 4-byte header.
    packet[12 + 8 + 3] = 1;             // one extension word
    // The last byte gives the padding length and includes itself, so the payload is 41 - 28 - 3 =
    // 10 bytes.
    packet.back() = 3;
    size_t offset = 0, length = 0;
    ASSERT_TRUE(rtp_payload_span(packet.data(), packet.size(), offset, length));
    EXPECT_EQ(offset, 12u + 8 + 4 + 4);
    EXPECT_EQ(length, 10u);
    // The top two bits now say version 1, and only version 2 is RTP here.
    packet[0] = 0x40;
    EXPECT_FALSE(rtp_payload_span(packet.data(), packet.size(), offset, length));
    EXPECT_FALSE(rtp_payload_span(packet.data(), 11, offset, length));
    packet[0] = 0x8F; // fifteen CSRCs do not fit
    // Fifteen CSRCs need 12 + 15 * 4 = 72 bytes, more than the 40 given.
    EXPECT_FALSE(rtp_payload_span(packet.data(), 40, offset, length));
}

} // namespace
