// The stream-health analysis beside the feed: the tap that cuts writes of any
// length into packets of the size the stream has, the loop's timer that
// wakes a silent receive, the delivery that shows the tap what the device
// took, and the log that a flapping stream cannot flood.
#include "bridge_settings.h"
#include "health_log.h"
#include "health_tap.h"
#include "payload_delivery.h"
#include "receive_loop.h"
#include "string_sink.h"
#include "ts_stream_builder.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace ts_test;

namespace {

// A clean stream of `packets` packets of `size` bytes (parity bytes of 0xAA
// after each 188), its PID 0x100 losing one packet at packet 60.
Bytes stream_of(size_t size, int packets) {
    Bytes out;
    for (int i = 0, cc = 0; i < packets; ++i) {
        if (i == 60)
            ++cc;
        const Packet p = make_packet(Header{0x100, cc++ & 0x0F}, {}, static_cast<uint32_t>(i));
        out.insert(out.end(), p.begin(), p.end());
        out.insert(out.end(), size - TS_PACKET_SIZE, 0xAA);
    }
    return out;
}

struct CutCase {
    const char *name;
    size_t size;
    int packets;
    size_t write; // the length of each write
    int told;     // the size the tap tells
    uint64_t cc_error;
};

const CutCase CUT_CASES[] = {
    {"188 in RTP payloads", 188, 140, 1316, 188, 1},
    {"188 in reads of 100 bytes", 188, 140, 100, 188, 1},
    {"188 a byte at a time", 188, 140, 1, 188, 1},
    {"204 in reads of 1000 bytes", 204, 140, 1000, 204, 1},
    {"204 in RTP payloads", 204, 140, 1224, 204, 1},
    // Fewer bytes than the probe: told at the end from what there is.
    {"three packets of 204", 204, 3, 7, 204, 0},
};

class TapCuts : public testing::TestWithParam<CutCase> {};

TEST_P(TapCuts, CountsAsWholePacketsWould) {
    const CutCase &c = GetParam();
    const Bytes stream = stream_of(c.size, c.packets);
    HealthTap tap;
    for (size_t at = 0; at < stream.size(); at += c.write)
        tap.written(stream.data() + at, static_cast<int>(std::min(c.write, stream.size() - at)),
                    1000);
    tap.finish();
    EXPECT_EQ(tap.packet_size(), c.told);
    EXPECT_EQ(tap.bytes(), stream.size());
    EXPECT_EQ(tap.counters().pids[0x100].packets, static_cast<uint64_t>(c.packets));
    EXPECT_EQ(tap.counters().cc_error, c.cc_error);
    const Counts expected = c.cc_error != 0 ? Counts{{"cc_error", c.cc_error}} : Counts{};
    EXPECT_EQ(nonzero(tap.counters()), expected);
    EXPECT_EQ(tap.last_input_ns(), 1000);
}

INSTANTIATE_TEST_SUITE_P(HealthTap, TapCuts, testing::ValuesIn(CUT_CASES),
                         [](const testing::TestParamInfo<CutCase> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c != '\0'; ++c)
                                 name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(HealthTap, TellsThePacketSizeFromTheSyncBytes) {
    const Bytes s188 = stream_of(188, 5), s204 = stream_of(204, 5);
    EXPECT_EQ(tell_packet_size(s188.data(), s188.size()), 188);
    EXPECT_EQ(tell_packet_size(s204.data(), s204.size()), 204);
    // No sync byte where either size wants it: the device's own size, whose
    // packets then count their sync bytes wrong.
    const Bytes noise(1020, 0x00);
    EXPECT_EQ(tell_packet_size(noise.data(), noise.size()), 188);
    HealthTap tap;
    tap.written(noise.data(), static_cast<int>(noise.size()), 0);
    EXPECT_EQ(tap.counters().sync_byte_error, 5u);
    EXPECT_EQ(tap.counters().sync_loss, 1u);
}

// One path that never brings anything; its waits end at their deadline.
class SilentIo final : public ReceiveIo {
  public:
    std::vector<int64_t> deadlines;
    int receive(int, int, int64_t wait_until_ns, std::span<Datagram>, int &count) override {
        count = 0;
        if (wait_until_ns == NO_WAIT)
            return 0;
        if (wait_until_ns == NO_DEADLINE)
            return EIO; // a wait for ever: the loop has lost its timer
        deadlines.push_back(wait_until_ns);
        now_ = std::max(now_, wait_until_ns);
        return 0;
    }
    int wait_for_any(int, int64_t deadline_ns, bool (&ready)[MAX_PATHS]) override {
        deadlines.push_back(deadline_ns);
        ready[0] = false;
        now_ = std::max(now_, deadline_ns);
        return 0;
    }
    int64_t monotonic_ns() override { return now_; }
    void sleep_until(int64_t deadline_ns) override { now_ = std::max(now_, deadline_ns); }
    ssize_t write_device(const uint8_t *, size_t length) override {
        return static_cast<ssize_t>(length);
    }
    bool count_written(uint32_t) override { return true; }
    MessageSink &messages() override { return sink_; }

  private:
    int64_t now_ = 0;
    StringSink sink_;
};

class EveryTwoSeconds final : public LoopTimer {
  public:
    std::vector<int64_t> runs;
    int64_t due_ns() const override { return due_; }
    int run(int64_t now_ns, const ReceiveLoop &) override {
        runs.push_back(now_ns);
        due_ = now_ns + 2000000000;
        return runs.size() == 3 ? 99 : 0;
    }

  private:
    int64_t due_ = 2000000000;
};

// Without datagrams the loop waits no longer than the timer's next time,
// runs it there, and stops with the result it gives.
TEST(LoopTimer, WakesASilentReceive) {
    SilentIo io;
    EveryTwoSeconds timer;
    keep_running = 1;
    PayloadDelivery delivery(io, true);
    const NetworkPath path;
    ReceiveLoop loop(io, delivery, std::span(&path, 1), nullptr, &timer);
    EXPECT_EQ(loop.run(), 99);
    EXPECT_EQ(timer.runs, (std::vector<int64_t>{2000000000, 4000000000, 6000000000}));
    EXPECT_EQ(io.deadlines, (std::vector<int64_t>{2000000000, 4000000000, 6000000000}));
}

class RecordingTap final : public PayloadTap {
  public:
    std::vector<std::pair<Bytes, int64_t>> seen;
    void written(const uint8_t *bytes, int length, int64_t arrival_ns) override {
        seen.emplace_back(Bytes(bytes, bytes + length), arrival_ns);
    }
};

class OneWriteIo final : public ReceiveIo {
  public:
    int receive(int, int, int64_t, std::span<Datagram>, int &count) override {
        count = 0;
        return 0;
    }
    int wait_for_any(int, int64_t, bool (&)[MAX_PATHS]) override { return 0; }
    int64_t monotonic_ns() override { return 0; }
    void sleep_until(int64_t) override {}
    ssize_t write_device(const uint8_t *, size_t length) override {
        return static_cast<ssize_t>(length) - (fail ? 1 : 0);
    }
    bool count_written(uint32_t) override { return true; }
    MessageSink &messages() override { return sink; }
    bool fail = false;
    StringSink sink;
};

// The tap sees the RTP payload the device took, with its arrival; a raw
// datagram that is not whole packets, and a write the device did not take
// whole, it never sees.
TEST(PayloadTap, SeesWhatTheDeviceTook) {
    OneWriteIo io;
    RecordingTap tap;
    PayloadDelivery rtp(io, true, &tap);
    Bytes datagram = {0x80, 33, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4};
    const Bytes payload = {0x47, 1, 2, 3};
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    rtp.arrived(12345);
    EXPECT_TRUE(rtp.deliver_payload(datagram.data(), static_cast<int>(datagram.size())));
    ASSERT_EQ(tap.seen.size(), 1u);
    EXPECT_EQ(tap.seen[0].first, payload);
    EXPECT_EQ(tap.seen[0].second, 12345);

    PayloadDelivery raw(io, false, &tap);
    const Bytes cut(100, 0x47);
    Datagram odd;
    odd.bytes = cut.data();
    odd.length = 100;
    EXPECT_FALSE(raw.admit(odd));
    io.fail = true;
    const Packet packet = make_packet(Header{0x100, 0});
    EXPECT_FALSE(raw.deliver_payload(packet.data(), TS_PACKET_SIZE));
    EXPECT_EQ(tap.seen.size(), 1u);
}

class LogRecord final : public HealthLogWriter {
  public:
    std::vector<std::string> lines;
    void line(bool begins, const char *text) override {
        lines.push_back(std::string(begins ? "W " : "N ") + text);
    }
};

TsHealthEvent event(bool begins, int64_t ns, uint64_t count, int pid = -1) {
    TsHealthEvent e;
    e.indicator = TsIndicator::cc_error;
    e.begins = begins;
    e.time_ns = ns;
    e.count = count;
    e.pid = pid;
    return e;
}

// An indicator that begins and ends every second for 25 s writes a line at
// 0 s, at 10 s and at 20 s, each with what it held back, and the state at
// the end; another indicator is not held back by it.
TEST(HealthEventLog, AFlappingStreamWritesALineInTenSeconds) {
    HealthEventLog log;
    LogRecord record;
    constexpr int64_t S = 1000000000;
    for (int second = 0; second < 25; ++second) {
        log.take(event(second % 2 == 0, second * S, static_cast<uint64_t>(second / 2 + 1), 256),
                 second * S, record);
        log.flush(second * S, record);
    }
    TsHealthEvent other = event(true, 3 * S, 1);
    other.indicator = TsIndicator::pat_error;
    log.take(other, 25 * S, record);
    log.flush(26 * S, record, true);
    EXPECT_EQ(record.lines,
              (std::vector<std::string>{
                  "W stream health: cc_error began (PID 256), count 1",
                  "W stream health: cc_error began (PID 256), count 6; 9 changes held back",
                  "W stream health: cc_error began (PID 256), count 11; 9 changes held back",
                  "W stream health: pat_error began, count 1",
                  "W stream health: cc_error began (PID 256), count 13; 3 changes held back",
              }));
}

} // namespace
