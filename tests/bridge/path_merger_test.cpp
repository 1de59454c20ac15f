// The two-network merge against a fake clock: copies in (path, sequence
// number, time), the merged sequence and the counters out.
#include "path_merger.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The merger's times count 1000 to the millisecond, so the window of 50 ms is 50000.
constexpr int64_t MS = 1000;
constexpr int64_t SKEW = 50 * MS;

// The datagram is just its sequence number, so the output shows the order.
class Recorder final : public MergeOutput {
  public:
    std::vector<unsigned> sequences;
    // At -1 no delivery fails, because the index compared with it is 0 or more once a number has
    // been stored.
    long refuse_at = -1; // index of the delivery that fails

    // Puts the number together again from the two bytes feed() wrote, high byte first. It is
    // stored before the answer is given, so a refused delivery also appears in the list.
    bool deliver(const uint8_t *datagram, int length) override {
        EXPECT_EQ(length, 2);
        sequences.push_back(static_cast<unsigned>(datagram[0] << 8 | datagram[1]));
        return static_cast<long>(sequences.size()) - 1 != refuse_at;
    }
};

struct Copy {
    int path; // 0, 1; -1: only the clock moves (expire)
    unsigned sequence;
    int64_t at_ms;
};

// Moves the clock to each copy's time and expires first, so a wait that ended before this copy
// came is settled before the copy can fill the gap. An entry with path -1 stops after that. The
// assertions end only this function, not the test that called it.
void feed(PathMerger &merger, const std::vector<Copy> &copies, Recorder &out) {
    for (const Copy &copy : copies) {
        const int64_t now = copy.at_ms * MS;
        ASSERT_TRUE(merger.expire(now, out));
        if (copy.path < 0)
            continue;
        const uint8_t bytes[2] = {static_cast<uint8_t>(copy.sequence >> 8),
                                  static_cast<uint8_t>(copy.sequence)};
        ASSERT_TRUE(
            merger.arrive(copy.path, static_cast<uint16_t>(copy.sequence), bytes, 2, now, out));
    }
}

struct Case {
    const char *name;
    std::vector<Copy> copies;
    std::vector<unsigned> merged;
    // A row that gives four numbers leaves stray at its default.
    PathCounters a, b; // received, missing, late, duplicates, stray
    MergedCounters total;
};

// In each row, received plus missing less stray is, for either path, the same as delivered plus
// lost. In the sparse row path 0 has 3 + 2 and path 1 has 0 + 5, against 3 + 2 merged. So missing
// also covers numbers that neither path brought, a late copy is not missing, and the numbers
// skipped by a jump count nowhere: from 102 to 30000 nothing is added. Keep this balance when
// adding a row.
const Case CASES[] = {
    {"both paths whole: the second copy of each is a duplicate",
     {{0, 10, 0}, {1, 10, 1}, {0, 11, 2}, {1, 11, 3}, {0, 12, 4}, {1, 12, 5}},
     {10, 11, 12},
     {3, 0, 0, 0},
     {3, 0, 0, 3},
     {3, 0}},
    {"each path fills the other's gap, across the wrap",
     {{0, 65534, 0}, {1, 65534, 1}, {1, 65535, 2}, {0, 0, 3}, {1, 0, 4}, {0, 1, 5}},
     {65534, 65535, 0, 1},
     {3, 1, 0, 0},
     {3, 1, 0, 2},
     {4, 0}},
    {"a copy ahead of a gap waits for the other path within the window",
     {{0, 10, 0}, {0, 12, 1}, {0, 13, 2}, {1, 11, 40}, {1, 12, 41}},
     {10, 11, 12, 13},
     {3, 1, 0, 0},
     {2, 2, 0, 1},
     {4, 0}},
    {"the window runs out: the gap is lost, its copy and one 60 ms after its first are late",
     {{0, 10, 0}, {0, 12, 1}, {-1, 0, 50}, {0, 13, 52}, {1, 11, 60}, {1, 12, 61}, {1, 13, 62}},
     {10, 12, 13},
     {3, 1, 0, 0},
     {3, 1, 2, 1},
     {3, 1}},
    {"one window per copy: a later copy's gaps get their own time",
     {{0, 10, 0}, {0, 12, 10}, {0, 14, 30}, {-1, 0, 59}, {-1, 0, 60}, {1, 13, 70}},
     {10, 12, 13, 14},
     {3, 2, 0, 0},
     {1, 4, 0, 0},
     {4, 1}},
    {"copies from a path that lags by more than the window count as late",
     {{0, 1, 0}, {0, 2, 10}, {0, 3, 20}, {1, 1, 300}, {1, 2, 310}, {1, 3, 320}},
     {1, 2, 3},
     {3, 0, 0, 0},
     {3, 0, 3, 0},
     {3, 0}},
    {"a lagging path's copy of one held back for a gap is late too, counted from the first copy",
     {{0, 1, 0}, {0, 3, 10}, {-1, 0, 60}, {1, 1, 100}, {1, 2, 105}, {1, 3, 110}},
     {1, 3},
     {2, 1, 0, 0},
     {3, 0, 3, 0},
     {2, 1}},
    {"one path silent throughout: the other carries everything",
     {{1, 500, 0}, {1, 501, 1}, {1, 502, 2}},
     {500, 501, 502},
     {0, 3, 0, 0},
     {3, 0, 0, 0},
     {3, 0}},
    {"a path returns after an outage and is merged again without a jump",
     {{0, 1, 0}, {1, 1, 1}, {1, 2, 11}, {1, 3, 21}, {0, 4, 30}, {1, 4, 31}, {0, 5, 40}},
     {1, 2, 3, 4, 5},
     {3, 2, 0, 0},
     {4, 1, 0, 2},
     {5, 0}},
    {"a copy that came before the delivered one, but is handled after it, is a duplicate",
     {{0, 10, 100}, {1, 10, 99}},
     {10},
     {1, 0, 0, 0},
     {1, 0, 0, 1},
     {1, 0}},
    {"a sender jump far ahead starts the merge again there",
     {{0, 100, 0}, {0, 102, 1}, {0, 30000, 2}, {0, 30001, 3}},
     {100, 102, 30000, 30001},
     {4, 1, 0, 0},
     {0, 5, 0, 0},
     {4, 1}},
    {"a lone copy far ahead waits its window out while the stream goes on: stray, nothing lost",
     {{0, 10, 0}, {1, 10, 1}, {1, 5000, 2}, {0, 11, 3}, {1, 11, 4}, {0, 12, 60}, {1, 12, 61}},
     {10, 11, 12},
     {3, 0, 0, 0},
     {4, 0, 0, 3, 1},
     {3, 0}},
    {"a lone copy beyond the window is no jump: stray, the stream goes on",
     {{0, 100, 0}, {0, 30000, 1}, {0, 101, 2}},
     {100, 101},
     {3, 0, 0, 0, 1},
     {0, 2, 0, 0},
     {2, 0}},
    {"the same copy beyond the window on both paths is a jump",
     {{0, 100, 0}, {0, 30000, 1}, {1, 30000, 2}, {0, 30001, 3}},
     {100, 30000, 30001},
     {3, 0, 0, 0},
     {1, 2, 0, 1},
     {3, 0}},
    {"sparse: a copy after two lost numbers waits for the next, which gives them up",
     {{0, 10, 0}, {0, 13, 100}, {-1, 0, 200}, {0, 14, 300}},
     {10, 13, 14},
     {3, 2, 0, 0},
     {0, 5, 0, 0},
     {3, 2}},
};

class PathMergerCases : public ::testing::TestWithParam<Case> {};

TEST_P(PathMergerCases, MergesOnceInOrder) {
    const Case &c = GetParam();
    PathMerger merger(SKEW);
    Recorder out;
    feed(merger, c.copies, out);
    // Sends out what still waits, so the list and the counters below are final even if a row ends
    // with a gap open.
    ASSERT_TRUE(merger.finish(out));
    EXPECT_EQ(out.sequences, c.merged);
    // Indexed by path number, so it needs one entry for each of PathMerger::PATHS.
    const PathCounters *expected[] = {&c.a, &c.b};
    for (int path = 0; path < PathMerger::PATHS; ++path) {
        SCOPED_TRACE("path " + std::to_string(path));
        EXPECT_EQ(merger.path(path).received, expected[path]->received);
        EXPECT_EQ(merger.path(path).missing, expected[path]->missing);
        EXPECT_EQ(merger.path(path).late, expected[path]->late);
        EXPECT_EQ(merger.path(path).duplicates, expected[path]->duplicates);
        EXPECT_EQ(merger.path(path).stray, expected[path]->stray);
    }
    EXPECT_EQ(merger.merged().delivered, c.total.delivered);
    EXPECT_EQ(merger.merged().lost, c.total.lost);
}

// Named by index because a test name may not hold the spaces and punctuation of the row names. A
// row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, PathMergerCases, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

// With nothing waiting the deadline is INT64_MAX. Number 3, come at 5 ms, waits for 2 until 55 ms,
// and 5, come at 7 ms, until 57 ms. When 2 arrives it releases 3 as well, which leaves 5 waiting
// for 4 with its own deadline, not one counted anew from 8 ms.
TEST(PathMerger, DeadlineIsTheEarliestWaitingCopy) {
    PathMerger merger(SKEW);
    Recorder out;
    EXPECT_EQ(merger.next_deadline(), INT64_MAX);
    feed(merger, {{0, 1, 0}, {0, 3, 5}, {1, 5, 7}}, out);
    EXPECT_EQ(merger.next_deadline(), 55 * MS);
    feed(merger, {{1, 2, 8}}, out);
    EXPECT_EQ(merger.next_deadline(), 57 * MS);
}

// The lost numbers are 8, 10 and 11. No expiry is needed: finish() gives up the gaps although the
// windows are still open at 2 ms.
TEST(PathMerger, AtTheStopWaitingCopiesGoOutWithTheirGapsLost) {
    PathMerger merger(SKEW);
    Recorder out;
    feed(merger, {{0, 7, 0}, {0, 9, 1}, {0, 12, 2}}, out);
    ASSERT_TRUE(merger.finish(out));
    EXPECT_EQ(out.sequences, (std::vector<unsigned>{7, 9, 12}));
    EXPECT_EQ(merger.merged().lost, 3u);
    EXPECT_EQ(merger.path(1).missing, 6u); // 7 to 12: the path never brought one
}

// At 10 ms the low number 100 is taken for an old copy, counted late and dropped. At 2100 ms, long
// after the last delivery, 101 is taken as the new start and goes out at once, with 102 behind it.
// The 100 is not recovered.
TEST(PathMerger, ASenderStartingAgainLowerDownIsFollowedAfterAWhile) {
    PathMerger merger(SKEW);
    Recorder out;
    feed(merger, {{0, 5000, 0}, {0, 5001, 1}, {0, 100, 10}, {0, 101, 2100}, {0, 102, 2101}}, out);
    EXPECT_EQ(out.sequences, (std::vector<unsigned>{5000, 5001, 101, 102}));
    EXPECT_EQ(merger.path(0).late, 1u);
}

TEST(PathMerger, ARefusedDeliveryStopsTheMergeAndReportsIt) {
    PathMerger merger(SKEW);
    Recorder out;
    // Index 1 is the second delivery, here number 2.
    out.refuse_at = 1;
    const uint8_t one[2] = {0, 1}, two[2] = {0, 2}, three[2] = {0, 3};
    ASSERT_TRUE(merger.arrive(0, 1, one, 2, 0, out));
    ASSERT_TRUE(merger.arrive(0, 3, three, 2, 0, out));
    // Number 2 closes the gap, so this one call would deliver 2 and then the waiting 3. The
    // refusal of 2 must come back as false and keep 3 from being tried, which is why the list ends
    // at 2.
    EXPECT_FALSE(merger.arrive(1, 2, two, 2, 0, out));
    EXPECT_EQ(out.sequences, (std::vector<unsigned>{1, 2}));
}

} // namespace
