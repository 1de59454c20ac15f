// The receive loop against a fake system: datagrams in on one path or two,
// device writes and messages out.
#include "bridge_settings.h"
#include "console_sink.h"
#include "path_merger.h"
#include "receive_io.h"
#include "receive_loop.h"
#include "string_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Hands out the datagrams in order, each on its path (all on the first with
// `one_path`), as many at a time as the loop takes of one path, clearing
// keep_running with the last as SIGINT would (unless `run_on`); then every
// wait for more fails with `end_error`. Its clock moves only when the loop
// sleeps.
class FakeReceiveIo final : public ReceiveIo {
  public:
    std::vector<Bytes> datagrams;
    std::vector<int> paths; // the path of each datagram; the first when left out
    bool one_path = true;
    int end_error = EIO;
    bool run_on = false;
    int capacity_asked = 0;
    long short_write_at = -1; // index of the write that takes one byte less
    int write_error = 0;      // when set, every write fails with it
    long meter_gone_at = -1;  // index of the count whose printout meets EPIPE
    std::vector<Bytes> writes;
    std::vector<uint32_t> counted;
    StringSink sink;
    MessageSink *console = nullptr; // messages go here instead of `sink` when set

    int receive(int path, int capacity, int64_t wait_until_ns, std::span<Datagram> batch,
                int &count) override {
        const bool wait = wait_until_ns != NO_WAIT;
        capacity_asked = capacity;
        count = 0;
        if (next_ == datagrams.size())
            return wait ? end_error : 0;
        while (static_cast<size_t>(count) < batch.size() && next_ < datagrams.size() &&
               path_of(next_) == path) {
            const Bytes &d = datagrams[next_++];
            Bytes &held = held_[path][count];
            held.assign(d.begin(),
                        d.begin() + std::min<long>(capacity, static_cast<long>(d.size())));
            Datagram &datagram = batch[static_cast<size_t>(count++)];
            datagram = Datagram{};
            datagram.bytes = held.data();
            datagram.length = static_cast<int>(held.size());
            datagram.truncated = held.size() < d.size();
        }
        if (next_ == datagrams.size() && !run_on)
            keep_running = 0;
        return 0;
    }
    int wait_for_any(int, int64_t, bool (&ready)[MAX_PATHS]) override {
        if (next_ == datagrams.size())
            return end_error;
        ready[path_of(next_)] = true;
        return 0;
    }
    int64_t monotonic_ns() override { return now_ns_; }
    void sleep_until(int64_t deadline_ns) override { now_ns_ = std::max(now_ns_, deadline_ns); }
    ssize_t write_device(const uint8_t *bytes, size_t length) override {
        if (write_error != 0) {
            errno = write_error;
            return -1;
        }
        writes.emplace_back(bytes, bytes + length);
        if (static_cast<long>(writes.size()) - 1 == short_write_at)
            return static_cast<ssize_t>(length) - 1;
        return static_cast<ssize_t>(length);
    }
    bool count_written(uint32_t bytes) override {
        counted.push_back(bytes);
        return static_cast<long>(counted.size()) - 1 != meter_gone_at;
    }
    MessageSink &messages() override { return console != nullptr ? *console : sink; }

  private:
    int path_of(size_t index) const { return one_path || index >= paths.size() ? 0 : paths[index]; }

    size_t next_ = 0;
    Bytes held_[MAX_PATHS][BATCH];
    int64_t now_ns_ = 1000000000;
};

Bytes rtp(uint16_t sequence, size_t payload = 188) {
    Bytes p = {0x80,
               33,
               static_cast<uint8_t>(sequence >> 8),
               static_cast<uint8_t>(sequence),
               0,
               0,
               0,
               0,
               1,
               2,
               3,
               4};
    p.resize(p.size() + payload, 0x47);
    return p;
}

void run(FakeReceiveIo &io, bool rtp_mode, int &result) {
    keep_running = 1;
    result = receive_datagrams(io, rtp_mode);
    keep_running = 1;
}

} // namespace

// `count` packets of `size` bytes, each starting with the sync byte.
Bytes ts(size_t count, size_t size = 188) {
    Bytes packets(count * size);
    for (size_t i = 0; i < packets.size(); ++i)
        packets[i] = i % size == 0 ? 0x47 : static_cast<uint8_t>(i);
    return packets;
}

Bytes resized(Bytes bytes, size_t size) {
    bytes.resize(size, 0x47);
    return bytes;
}

TEST(ReceiveLoop, RawModeWritesOnlyWholeTsPackets) {
    Bytes unsynced = ts(2);
    unsynced[188] = 0x46;
    Bytes unsynced_204 = ts(2, 204);
    unsynced_204[204] = 0;
    struct Case {
        Bytes datagram;
        const char *message; // nullptr: written whole
    };
    const Case cases[] = {
        {ts(1), nullptr},
        {Bytes(1, 0x47), "Datagram of 1 bytes dropped: not whole TS packets\n"},
        {resized(ts(1), 187), "Datagram of 187 bytes dropped: not whole TS packets\n"},
        {resized(ts(1), 189), "Datagram of 189 bytes dropped: not whole TS packets\n"},
        {ts(2), nullptr},
        {unsynced, "Datagram of 376 bytes dropped: no sync byte at byte 188\n"},
        {ts(1, 204), nullptr},
        {ts(2, 204), nullptr},
        {unsynced_204, "Datagram of 408 bytes dropped: no sync byte at byte 204\n"},
        {Bytes(188, 0), "Datagram of 188 bytes dropped: no sync byte at byte 0\n"},
        {ts(7), nullptr},
        {Bytes{}, nullptr}, // no packet at all: the zero-length write stays
        {Bytes(3000, 0x47), "Datagram longer than 2048 bytes dropped\n"},
    };
    FakeReceiveIo io;
    std::vector<Bytes> expected_writes;
    std::string expected_messages;
    for (const Case &c : cases) {
        io.datagrams.push_back(c.datagram);
        if (c.message == nullptr)
            expected_writes.push_back(c.datagram);
        else
            expected_messages += c.message;
    }
    int result = -1;
    run(io, false, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(io.capacity_asked, 2048);
    EXPECT_EQ(io.writes, expected_writes);
    EXPECT_EQ(io.counted.size(), expected_writes.size() + 1);
    EXPECT_EQ(io.sink.text, expected_messages + "Datagrams dropped: 7 (6 not whole TS packets, 1 "
                                                "longer than 2048 bytes)\n");
}

TEST(ReceiveLoop, NothingDroppedNothingSummed) {
    FakeReceiveIo io;
    io.datagrams = {ts(7), ts(1, 204)};
    int result = -1;
    run(io, false, result);
    EXPECT_EQ(io.writes.size(), 2u);
    EXPECT_EQ(io.sink.text, "");
}

TEST(ReceiveLoop, RtpModeWritesPayloadsThatPassTheCheck) {
    FakeReceiveIo io;
    io.datagrams = {rtp(10), Bytes{0x40, 33}, rtp(11, 0), rtp(12), rtp(20), rtp(21, 1500)};
    int result = -1;
    run(io, true, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(io.capacity_asked, 1392);
    ASSERT_EQ(io.writes.size(), 2u);
    EXPECT_EQ(io.writes[0], Bytes(188, 0x47));
    EXPECT_EQ(io.writes[1], Bytes(188, 0x47));
    EXPECT_EQ(io.counted, (std::vector<uint32_t>{0, 188, 188}));
    // A datagram longer than the RTP capacity is dropped before the RTP
    // check sees it, instead of being written cut.
    EXPECT_EQ(io.sink.text, "New ssrc = 0x4030201 - LOCKED\n"
                            "Length 2 less than fixed header 12\n"
                            "RTP packet length 0 (hlen 12)\n"
                            "RTP lost packets: expect seqno 13 got 20\n"
                            "Datagram longer than 1392 bytes dropped\n"
                            "Datagrams dropped: 1 (0 not whole TS packets, 1 longer than 1392 "
                            "bytes)\n");
}

TEST(ReceiveLoop, FailuresEndTheModeWithTheirResult) {
    struct Case {
        bool rtp_mode;
        int end_error;
        long short_write_at;
        int write_error;
        int result;
        const char *message;
        long meter_gone_at = -1;
    };
    const Case cases[] = {
        {false, ECONNREFUSED, -1, 0, ECONNREFUSED,
         "Cannot recv 2048 bytes from UDP socket: Connection refused\n"},
        {true, EBADF, -1, 0, EBADF,
         "Cannot recv 1392 bytes from UDP socket: Bad file descriptor\n"},
        {false, 0, 0, 0, 1316, "Cannot write 1316 bytes to tsdam: only wrote 1315\n"},
        {true, 0, -1, ENOSPC, ENOSPC, "Cannot write 188 bytes to tsdam: No space left on device\n"},
        // The reader of the meter has gone: the first datagram is the last.
        {false, EIO, -1, 0, EPIPE, "Statistics output closed: stopping\n", 1},
        {true, EIO, -1, 0, EPIPE, "Statistics output closed: stopping\n", 1},
    };
    for (const Case &c : cases) {
        FakeReceiveIo io;
        io.datagrams = {c.rtp_mode ? rtp(1) : Bytes(1316, 0x47),
                        c.rtp_mode ? rtp(2) : Bytes(1316, 0x47)};
        io.run_on = true;
        io.end_error = c.end_error;
        io.short_write_at = c.short_write_at;
        io.write_error = c.write_error;
        io.meter_gone_at = c.meter_gone_at;
        int result = -1;
        run(io, c.rtp_mode, result);
        EXPECT_EQ(result, c.result) << c.message;
        EXPECT_NE(io.sink.text.find(c.message), std::string::npos) << io.sink.text;
        // The start, then one count per datagram written.
        EXPECT_EQ(io.counted.size(), c.end_error != 0 ? (c.meter_gone_at < 0 ? 3u : 2u) : 1u)
            << c.message;
    }
}

TEST(MessageBacklog, KeepsWholeMessagesInOrderAndCountsWhatFindsItFull) {
    MessageBacklog backlog;
    const std::string message(100, 'm');
    size_t pushed = 0;
    while (backlog.push(message.data(), message.size()))
        ++pushed;
    EXPECT_EQ(pushed, MessageBacklog::CAPACITY / message.size());
    EXPECT_FALSE(backlog.push(message.data(), message.size()));
    EXPECT_EQ(backlog.dropped(), 2u);
    std::string out;
    const char *bytes = nullptr;
    for (size_t length; (length = backlog.peek(bytes)) > 0; backlog.consume(length))
        out.append(bytes, length);
    EXPECT_EQ(out.size(), pushed * message.size());
    EXPECT_TRUE(backlog.push("next\n", 5));
    for (size_t length; (length = backlog.peek(bytes)) > 0; backlog.consume(length))
        out.append(bytes, length);
    EXPECT_EQ(out.substr(pushed * message.size()), "2 messages not shown\nnext\n");
    EXPECT_EQ(backlog.dropped(), 0u);
}

// A flood of bad datagrams against a console that takes nothing: the loop
// still writes every good datagram and ends, and what reaches the console
// is the first messages whole, then the count of the rest.
TEST(ReceiveLoop, AStalledConsoleNeverHoldsUpTheStream) {
    int console[2];
    ASSERT_EQ(pipe(console), 0);
    fcntl(console[1], F_SETPIPE_SZ, 4096);
    FakeReceiveIo io;
    constexpr int FLOOD = 20000;
    for (int i = 0; i < FLOOD; ++i) {
        io.datagrams.push_back(Bytes(7, 1));
        if (i % 100 == 0)
            io.datagrams.push_back(ts(7));
    }
    auto sink = std::make_unique<ConsoleSink>(console[1]);
    io.console = sink.get();
    int result = -1;
    run(io, false, result); // the pipe is not read until the loop has ended
    EXPECT_EQ(result, 0);
    EXPECT_EQ(io.writes.size(), static_cast<size_t>(FLOOD / 100));
    std::string shown;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t got; (got = read(console[0], buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<size_t>(got));
    });
    sink.reset(); // writes out the backlog, now that it is read
    close(console[1]);
    reader.join();
    close(console[0]);
    const std::string message = "Datagram of 7 bytes dropped: not whole TS packets\n";
    size_t at = 0, whole = 0;
    while (shown.compare(at, message.size(), message) == 0) {
        at += message.size();
        ++whole;
    }
    EXPECT_GT(whole, 0u);
    EXPECT_LE(shown.size(), 4096 + MessageBacklog::CAPACITY + 200);
    const std::string rest = shown.substr(at);
    const std::string summary = "Datagrams dropped: 20000 (20000 not whole TS packets, 0 longer "
                                "than 2048 bytes)\n";
    // The messages not shown, then the summary line, which found room again
    // or is counted too.
    unsigned long not_shown = 0;
    ASSERT_EQ(sscanf(rest.c_str(), "%lu messages not shown\n", &not_shown), 1) << rest;
    const std::string note = std::to_string(not_shown) + " messages not shown\n";
    if (rest == note + summary) {
        EXPECT_EQ(whole + not_shown, static_cast<size_t>(FLOOD));
    } else {
        EXPECT_EQ(rest, note) << "the summary counted with the rest";
        EXPECT_EQ(whole + not_shown, static_cast<size_t>(FLOOD) + 1);
    }
}

// The delivery that both loops share writes through the receive seam: the
// RTP check's messages, the device writes, the meter and the failures.
TEST(PayloadDelivery, WritesAndSpeaksThroughTheReceiveSeam) {
    struct Case {
        int write_error;
        long meter_gone_at;
        bool delivered;
        int result;
        const char *message;
    };
    const Case cases[] = {
        {0, -1, true, 0, "New ssrc = 0x4030201 - LOCKED\n"},
        {ENOSPC, -1, false, ENOSPC,
         "New ssrc = 0x4030201 - LOCKED\nCannot write 188 bytes to tsdam: No space left on "
         "device\n"},
        {0, 0, false, EPIPE, "New ssrc = 0x4030201 - LOCKED\nStatistics output closed: stopping\n"},
    };
    for (const Case &c : cases) {
        FakeReceiveIo io;
        io.write_error = c.write_error;
        io.meter_gone_at = c.meter_gone_at;
        PayloadDelivery output(io, true);
        const Bytes first = rtp(1);
        EXPECT_EQ(output.deliver(first.data(), static_cast<int>(first.size())), c.delivered)
            << c.message;
        EXPECT_EQ(output.result(), c.result) << c.message;
        EXPECT_EQ(io.sink.text, c.message);
        EXPECT_EQ(io.writes.size(), c.write_error == 0 ? 1u : 0u) << c.message;
    }
    // A datagram that is not RTP gets the check's message and is not written.
    FakeReceiveIo io;
    PayloadDelivery output(io, true);
    const Bytes junk(5, 0x80);
    const Bytes good = rtp(7);
    EXPECT_TRUE(output.deliver(junk.data(), static_cast<int>(junk.size())));
    EXPECT_FALSE(io.sink.text.empty());
    EXPECT_TRUE(io.writes.empty());
    EXPECT_TRUE(output.deliver(good.data(), static_cast<int>(good.size())));
    ASSERT_EQ(io.writes.size(), 1u);
    EXPECT_EQ(io.writes[0], Bytes(good.begin() + 12, good.end()));
    EXPECT_EQ(io.counted, std::vector<uint32_t>{188});
}

namespace {

Bytes with_byte(Bytes bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

} // namespace

// What every way into the device shares, one path or two: the datagram
// check, the RTP check with its SSRC lock, the device write and the meter.
// Each case runs through the loop of one path and through the loop of two
// (each datagram on the path it names, merged); both write and say the same.
TEST(ReceivePaths, OneAndTwoPathsShareEveryCheck) {
    struct Sent {
        int path;
        Bytes datagram;
    };
    struct Case {
        const char *name;
        std::vector<Sent> sent;
        std::vector<Bytes> written;
        std::string messages;
    };
    const std::string locked = "New ssrc = 0x4030201 - LOCKED\n";
    const Bytes payload(188, 0x47);
    const Case cases[] = {
        {"as long as the receive takes: written whole",
         {{1, rtp(1, 1380)}},
         {Bytes(1380, 0x47)},
         locked},
        {"longer than the receive takes: dropped and counted, never written cut",
         {{0, rtp(1)}, {1, rtp(2, 2256)}, {0, rtp(2)}},
         {payload, payload},
         locked + "Datagram longer than 1392 bytes dropped\n"
                  "Datagrams dropped: 1 (0 not whole TS packets, 1 longer than 1392 bytes)\n"},
        {"shorter than the RTP header",
         {{1, Bytes{0x80, 33}}, {0, rtp(1)}},
         {payload},
         "Length 2 less than fixed header 12\n" + locked},
        {"not RTP version 2", {{0, with_byte(rtp(1), 0, 0x40)}}, {}, "RTP version 1 is not 2\n"},
        {"another payload type",
         {{1, with_byte(rtp(1), 1, 96)}, {0, rtp(2)}},
         {payload},
         "RTP paytype 96 is not 33\n" + locked},
        // Confirmed by the next number under it, as two paths ask.
        {"a new SSRC is locked onto",
         {{0, rtp(1)}, {1, with_byte(rtp(2), 8, 9)}, {0, with_byte(rtp(3), 8, 9)}},
         {payload, payload, payload},
         locked + "RTP ssrc 0x4030201 changed to 0x4030209\nNew ssrc = 0x4030209 - LOCKED\n"},
        {"a header without payload",
         {{0, rtp(1, 0)}},
         {},
         locked + "RTP packet length 0 (hlen 12)\n"},
    };
    for (const Case &c : cases) {
        for (const int path_count : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + (path_count == 1 ? ", one path" : ", two paths"));
            FakeReceiveIo io;
            io.one_path = path_count == 1;
            for (const Sent &sent : c.sent) {
                io.datagrams.push_back(sent.datagram);
                io.paths.push_back(sent.path);
            }
            const NetworkPath paths[MAX_PATHS];
            PathMerger merger(50000);
            uint64_t other_senders[MAX_PATHS] = {};
            keep_running = 1;
            const int result =
                receive_datagrams(io, true, std::span(paths, path_count),
                                  path_count == 2 ? &merger : nullptr, other_senders);
            keep_running = 1;
            EXPECT_EQ(result, 0);
            EXPECT_EQ(io.writes, c.written);
            EXPECT_EQ(io.counted.size(), c.written.size() + 1);
            EXPECT_EQ(io.sink.text, c.messages);
        }
    }
}
