// The two-path receive against hostile and changing input: the receive loop
// over two fake sockets that hand out datagrams at their arrival times on a
// fake clock. The stream comes on both paths at 2,000 datagrams a second, the
// second path 3 ms behind; each case adds what a stranger or the sender does.
#include "bridge_settings.h"
#include "path_merger.h"
#include "receive_io.h"
#include "receive_loop.h"
#include "string_sink.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t MS = 1000000;
constexpr int64_t START = 1000 * MS;
constexpr int64_t SPACING = MS / 2;
constexpr int64_t LAG = 3 * MS;
constexpr int64_t SKEW_MS = 50;
constexpr uint32_t SSRC = 0x01020304;
constexpr uint8_t GOOD = 0x00, HOSTILE = 0xEE;

struct Arrival {
    int path;
    int64_t at;
    Bytes datagram;
    uint32_t sender = 0; // 0: the path's own; otherwise another host
};

// The payload tells the number and whether it is the stream's.
Bytes rtp(uint16_t sequence, uint32_t ssrc, uint8_t tag) {
    Bytes d = {0x80,
               33,
               static_cast<uint8_t>(sequence >> 8),
               static_cast<uint8_t>(sequence),
               0,
               0,
               0,
               0,
               static_cast<uint8_t>(ssrc >> 24),
               static_cast<uint8_t>(ssrc >> 16),
               static_cast<uint8_t>(ssrc >> 8),
               static_cast<uint8_t>(ssrc)};
    Bytes payload(188, tag);
    payload[0] = 0x47;
    payload[1] = static_cast<uint8_t>(sequence >> 8);
    payload[2] = static_cast<uint8_t>(sequence);
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// Two sockets on a clock that moves with the loop's waits and with each
// datagram taken (what handling one costs): a datagram can be received once
// the clock has passed its arrival, and a socket holds SOCKET_HOLDS at most,
// dropping what comes while it is full. The last one handed out clears
// keep_running, as SIGINT would.
class TimedReceiveIo final : public ReceiveIo {
  public:
    static constexpr int64_t COST_NS = 4000;
    static constexpr size_t SOCKET_HOLDS = 1000;

    explicit TimedReceiveIo(std::vector<Arrival> arrivals) {
        std::stable_sort(arrivals.begin(), arrivals.end(),
                         [](const Arrival &a, const Arrival &b) { return a.at < b.at; });
        for (Arrival &a : arrivals)
            queues_[a.path].push_back({std::move(a), false});
        left_ = queues_[0].size() + queues_[1].size();
    }
    struct Written {
        Bytes payload;
        int64_t at;
    };
    std::vector<Written> writes;
    uint64_t dropped = 0;
    StringSink sink;

    int receive(int path, int capacity, int64_t, std::span<Datagram> batch, int &count) override {
        count = 0;
        fill(path);
        std::vector<Queued> &queue = queues_[path];
        while (static_cast<size_t>(count) < batch.size() && next_[path] < arrived_[path]) {
            const Queued &q = queue[next_[path]++];
            if (q.dropped)
                continue;
            --held_[path];
            const Arrival &a = q.arrival;
            Datagram &d = batch[static_cast<size_t>(count++)];
            d = Datagram{};
            d.bytes = a.datagram.data();
            d.length = std::min(capacity, static_cast<int>(a.datagram.size()));
            d.arrival_ns = a.at;
            d.sender.sin_family = AF_INET;
            d.sender.sin_addr.s_addr = a.sender == 0 ? OWN : a.sender;
            now_ += COST_NS;
            gone();
        }
        return 0;
    }
    int wait_for_any(int, int64_t deadline_ns, bool (&ready)[MAX_PATHS]) override {
        if (left_ == 0)
            return EIO;
        int64_t next = INT64_MAX;
        for (int path = 0; path < MAX_PATHS; ++path)
            if (arrived_[path] < queues_[path].size())
                next = std::min(next, queues_[path][arrived_[path]].arrival.at);
        if (held_[0] + held_[1] == 0)
            now_ = std::max(now_, std::min(next, deadline_ns));
        for (int path = 0; path < MAX_PATHS; ++path) {
            fill(path);
            ready[path] = held_[path] > 0;
        }
        return 0;
    }
    int64_t monotonic_ns() override { return now_; }
    void sleep_until(int64_t deadline_ns) override { now_ = std::max(now_, deadline_ns); }
    ssize_t write_device(const uint8_t *bytes, size_t length) override {
        writes.push_back({Bytes(bytes, bytes + length), now_});
        return static_cast<ssize_t>(length);
    }
    bool count_written(uint32_t) override { return true; }
    MessageSink &messages() override { return sink; }

    static constexpr uint32_t OWN = 0x0100007f;

  private:
    struct Queued {
        Arrival arrival;
        bool dropped;
    };
    // What has arrived by now goes into the socket, or is dropped when it
    // is full.
    void fill(int path) {
        std::vector<Queued> &queue = queues_[path];
        for (; arrived_[path] < queue.size() && queue[arrived_[path]].arrival.at <= now_;
             ++arrived_[path]) {
            if (held_[path] < SOCKET_HOLDS) {
                ++held_[path];
                continue;
            }
            queue[arrived_[path]].dropped = true;
            ++dropped;
            gone();
        }
    }
    void gone() {
        if (--left_ == 0)
            keep_running = 0;
    }

    std::vector<Queued> queues_[MAX_PATHS];
    size_t next_[MAX_PATHS] = {};    // the next to hand out
    size_t arrived_[MAX_PATHS] = {}; // what has arrived: held or dropped
    size_t held_[MAX_PATHS] = {};    // in the socket now
    size_t left_ = 0;
    int64_t now_ = START;
};

// The stream: `count` numbers from `first` under `ssrc`, from `at` on, on
// both paths unless one is left out, skipping the numbers in `lose` on path 1.
void add_stream(std::vector<Arrival> &out, uint16_t first, int count, int64_t at, uint32_t ssrc,
                bool second_path = true, const std::set<int> &lose = {}) {
    for (int i = 0; i < count; ++i) {
        const auto sequence = static_cast<uint16_t>(first + i);
        const int64_t when = at + i * SPACING;
        if (lose.count(i) == 0)
            out.push_back({0, when, rtp(sequence, ssrc, GOOD)});
        if (second_path)
            out.push_back({1, when + LAG, rtp(sequence, ssrc, GOOD)});
    }
}

struct Case {
    const char *name;
    std::vector<Arrival> arrivals;
    int hostile;       // datagrams of a stranger among them
    int max_unwritten; // good datagrams that may be missing from the device
    uint64_t lost;     // what the merge must count as lost
    uint64_t stray;    // both paths' stray copies
    uint64_t others;   // both paths' datagrams from other senders or SSRCs
    // A stranger's datagrams written beyond those in a good one's place: a
    // source that the stream confirms is followed, as with one path.
    size_t followed = 0;
};
// (UINT64_MAX in stray or others: not checked, the timing decides.)

constexpr int STREAM = 4000;
constexpr int64_t MIDWAY = START + STREAM / 2 * SPACING + MS / 4;

Case stray_ssrc() {
    Case c{"another SSRC, 20,000 ahead, on path 2", {}, 1, 0, 0, 0, 1};
    add_stream(c.arrivals, 1000, STREAM, START, SSRC);
    c.arrivals.push_back(
        {1, MIDWAY, rtp(static_cast<uint16_t>(3000 + 20000), 0x0BADBEEF, HOSTILE)});
    return c;
}

Case jump_ahead(int by) {
    Case c{by == 5000 ? "the locked SSRC, 5,000 ahead" : "the locked SSRC, 20,000 ahead",
           {},
           1,
           0,
           0,
           1,
           0};
    add_stream(c.arrivals, 1000, STREAM, START, SSRC);
    c.arrivals.push_back({1, MIDWAY, rtp(static_cast<uint16_t>(3000 + by), SSRC, HOSTILE)});
    return c;
}

// One a second over 10 s, as the field report had it: each may land
// anywhere, inside the stream's next numbers too, where it takes the place
// of the one good copy of its number at most.
Case random_jumps() {
    Case c{"ten random numbers under the locked SSRC, one a second", {}, 10, 10, 0, 0, 0};
    constexpr int LONG_STREAM = 20000;
    add_stream(c.arrivals, 1000, LONG_STREAM, START, SSRC);
    std::mt19937 random(31);
    for (int i = 0; i < 10; ++i)
        c.arrivals.push_back({static_cast<int>(random() & 1), START + i * 1000 * MS + 777 * 1000,
                              rtp(static_cast<uint16_t>(random()), SSRC, HOSTILE)});
    c.stray = UINT64_MAX; // where each lands decides
    return c;
}

// The sender starts again with a new SSRC and new numbers: followed at once
// on both paths; the slower path's last old copies stay out.
Case restart_new_source() {
    Case c{"the sender starts again: new SSRC, new numbers", {}, 0, 0, 0, 0, UINT64_MAX};
    add_stream(c.arrivals, 1000, STREAM / 2, START, SSRC);
    add_stream(c.arrivals, 40000, STREAM / 2, START + STREAM / 2 * SPACING, 0x0A0B0C0D);
    return c;
}

// The same SSRC, 30,000 ahead: followed once the next number confirms it;
// the RTP check's gap rule drops the packet after the jump, as on one path.
Case restart_jump() {
    Case c{"the sender jumps 30,000 ahead", {}, 0, 1, 0, 0, 0};
    add_stream(c.arrivals, 1000, STREAM / 2, START, SSRC);
    add_stream(c.arrivals, 31000, STREAM / 2, START + STREAM / 2 * SPACING, SSRC);
    return c;
}

// Path 2 brings a flood from another host that fills every round, path 1
// the stream and loses one number: the gap is given up after the window,
// and the stream does not wait for the flood to end.
Case flood() {
    Case c{"a flood on path 2 while path 1 loses one number", {}, 0, 1, 1, 0, 0};
    add_stream(c.arrivals, 1000, STREAM / 2, START, SSRC, false, {STREAM / 4});
    constexpr int PER_MS = 300; // a round takes 256 from a path at most
    constexpr int64_t FLOOD_MS = 800;
    for (int64_t ms = 0; ms < FLOOD_MS; ++ms)
        for (int i = 0; i < PER_MS; ++i)
            c.arrivals.push_back({1, START + ms * MS + i * (MS / PER_MS),
                                  rtp(static_cast<uint16_t>(i), SSRC, HOSTILE), 0x0200007f});
    c.others = FLOOD_MS * PER_MS;
    return c;
}

// Two datagrams of another SSRC in sequence confirm it, as a restart would:
// the lock moves, and back again at the stream's next two datagrams, whose
// numbers are beyond what it had reached; its slower path's last copies,
// behind them, never move it back on their own.
Case forged_pair() {
    Case c{"two datagrams of another SSRC in sequence", {}, 2, 0, 0, 0, UINT64_MAX, 2};
    add_stream(c.arrivals, 1000, STREAM, START, SSRC);
    for (int i = 0; i < 2; ++i)
        c.arrivals.push_back(
            {1, MIDWAY + i * 10000, rtp(static_cast<uint16_t>(9000 + i), 0x0BADBEEF, HOSTILE)});
    return c;
}

class TwoPathHostile : public ::testing::TestWithParam<Case (*)()> {};

TEST_P(TwoPathHostile, EveryGoodDatagramIsWrittenOrCountedAndNothingStalls) {
    const Case c = GetParam()();
    SCOPED_TRACE(c.name);
    std::map<uint16_t, size_t> good_order; // the stream's numbers, in the order sent
    std::map<uint16_t, int64_t> first_arrival;
    for (const Arrival &a : c.arrivals)
        if (a.datagram.back() == GOOD && a.sender == 0) {
            const uint16_t sequence = static_cast<uint16_t>(a.datagram[2] << 8 | a.datagram[3]);
            good_order.emplace(sequence, good_order.size());
            if (first_arrival.count(sequence) == 0 || a.at < first_arrival[sequence])
                first_arrival[sequence] = a.at;
        }
    TimedReceiveIo io(c.arrivals);
    NetworkPath paths[MAX_PATHS];
    for (NetworkPath &path : paths)
        path.sender.from = TimedReceiveIo::OWN;
    PathMerger merger(SKEW_MS * 1000);
    uint64_t others[MAX_PATHS] = {};
    keep_running = 1;
    const int result = receive_datagrams(io, true, std::span(paths, 2), &merger, others);
    keep_running = 1;
    EXPECT_EQ(result, 0);

    // Every good number at most once, in the order sent, and soon after it came.
    std::set<uint16_t> written_good;
    long last_index = -1;
    size_t hostile_written = 0;
    int64_t worst_wait = 0;
    for (const auto &w : io.writes) {
        const uint16_t sequence = static_cast<uint16_t>(w.payload[1] << 8 | w.payload[2]);
        if (w.payload.back() != GOOD) {
            ++hostile_written;
            continue;
        }
        ASSERT_TRUE(written_good.insert(sequence).second) << sequence;
        const auto index = static_cast<long>(good_order[sequence]);
        ASSERT_GT(index, last_index) << sequence;
        last_index = index;
        worst_wait = std::max(worst_wait, w.at - first_arrival[sequence]);
    }
    const size_t unwritten = good_order.size() - written_good.size();
    EXPECT_LE(unwritten, static_cast<size_t>(c.max_unwritten));
    EXPECT_LE(hostile_written, static_cast<size_t>(c.hostile));
    // A stranger's copy goes out only in the place of a good one.
    EXPECT_LE(hostile_written, unwritten + c.followed);
    // The window, and what a full socket holds of a flood at most.
    EXPECT_LE(worst_wait, (SKEW_MS + 10) * MS);
    EXPECT_EQ(merger.merged().lost, c.lost);
    // No good copy is filed as late: only a stranger's can be.
    EXPECT_LE(merger.path(0).late + merger.path(1).late, static_cast<uint64_t>(c.hostile));
    if (c.stray != UINT64_MAX) {
        EXPECT_EQ(merger.path(0).stray + merger.path(1).stray, c.stray);
    }
    // Each stranger's datagram counted, unless a full socket dropped it.
    if (c.others != UINT64_MAX) {
        EXPECT_EQ(others[0] + others[1] + io.dropped, c.others);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TwoPathHostile,
                         ::testing::Values(
                             stray_ssrc, [] { return jump_ahead(5000); },
                             [] { return jump_ahead(20000); }, random_jumps, restart_new_source,
                             restart_jump, flood, forged_pair),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

} // namespace
