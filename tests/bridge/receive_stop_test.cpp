// How the receive loop ends after a stop signal, on one path and on two:
// with the datagram that follows the signal while the stream flows, within
// a second when nothing comes, and at once on a second signal.
#include "bridge_settings.h"
#include "path_merger.h"
#include "receive_io.h"
#include "receive_loop.h"
#include "rtp_header.h"
#include "string_sink.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Hands out `datagrams` one per receive, all on the first path, at one a
// millisecond of its clock. The stop signal comes just before datagram
// `stop_before` (or, past the end, in the first wait that finds nothing);
// after it a wait with nothing to come lasts until its deadline, or brings
// `second_signal` at once. A wait that would last for ever fails with EIO.
class ScriptedReceiveIo final : public ReceiveIo {
  public:
    std::vector<Bytes> datagrams;
    size_t stop_before = SIZE_MAX;
    int second_signal = 0;
    uint32_t sender = 0; // the sender's address (network order); 0: not told
    int64_t stop_ns = -1;
    std::vector<int64_t> deadlines_after_stop;
    std::vector<Bytes> writes;
    StringSink sink;

    int receive(int, int capacity, int64_t wait_until_ns, std::span<Datagram> batch,
                int &count) override {
        count = 0;
        if (next_ == stop_before || (next_ == datagrams.size() && wait_until_ns != NO_WAIT))
            signal_once();
        if (next_ == datagrams.size())
            return wait_until_ns == NO_WAIT ? 0 : wait_in_silence(wait_until_ns);
        const Bytes &d = datagrams[next_++];
        held_.assign(d.begin(), d.begin() + std::min<long>(capacity, static_cast<long>(d.size())));
        batch[0] = Datagram{};
        batch[0].bytes = held_.data();
        batch[0].length = static_cast<int>(held_.size());
        if (sender != 0) {
            batch[0].sender.sin_family = AF_INET;
            batch[0].sender.sin_addr.s_addr = sender;
        }
        count = 1;
        now_ns_ += 1000000;
        return 0;
    }
    int wait_for_any(int, int64_t deadline_ns, bool (&ready)[MAX_PATHS]) override {
        if (next_ == stop_before || next_ == datagrams.size())
            signal_once();
        if (next_ == datagrams.size())
            return wait_in_silence(deadline_ns);
        ready[0] = true;
        return 0;
    }
    int64_t monotonic_ns() override { return now_ns_; }
    void sleep_until(int64_t deadline_ns) override { now_ns_ = std::max(now_ns_, deadline_ns); }
    ssize_t write_device(const uint8_t *bytes, size_t length) override {
        writes.emplace_back(bytes, bytes + length);
        return static_cast<ssize_t>(length);
    }
    bool count_written(uint32_t) override { return true; }
    MessageSink &messages() override { return sink; }
    int64_t now() const { return now_ns_; }
    size_t handed_out() const { return next_; }

  private:
    // The signal itself ends the wait it comes in.
    void signal_once() {
        if (keep_running == 0)
            return;
        keep_running = 0;
        stop_ns = now_ns_;
        signalled_ = true;
    }
    int wait_in_silence(int64_t deadline_ns) {
        if (signalled_) {
            signalled_ = false;
            return 0;
        }
        if (keep_running != 0)
            return EIO; // no stop: the test set up a wait for ever
        deadlines_after_stop.push_back(deadline_ns);
        if (second_signal != 0) {
            second_stop_signal = second_signal;
            return 0;
        }
        if (deadline_ns == NO_DEADLINE)
            return EIO;
        now_ns_ = std::max(now_ns_, deadline_ns);
        return 0;
    }

    size_t next_ = 0;
    bool signalled_ = false;
    Bytes held_;
    int64_t now_ns_ = 1000000000;
};

Bytes ts_datagram(uint8_t fill) {
    Bytes packets(7 * 188, fill);
    for (size_t at = 0; at < packets.size(); at += 188)
        packets[at] = 0x47;
    return packets;
}

// Two paths merge RTP only: there the same packets come as RTP payloads.
constexpr uint32_t SSRC = 0x1234;

Bytes rtp_datagram(uint8_t fill) {
    Bytes datagram(RTP_HEADER_SIZE);
    rtp_set_version_and_type(datagram.data(), RTP_PAYLOAD_TYPE_MP2T);
    rtp_set_sequence(datagram.data(), fill);
    rtp_set_ssrc(datagram.data(), SSRC);
    const Bytes payload = ts_datagram(fill);
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    return datagram;
}

} // namespace

TEST(ReceiveStop, EndsAfterTheNextDatagramOrWithinASecond) {
    struct Case {
        const char *name;
        size_t datagrams;
        size_t stop_before;
        int second_signal;
        size_t written;
        int64_t longest_ns; // from the stop to the end, at most
    };
    constexpr int64_t SECOND = ReceiveLoop::STOP_WAIT_NS;
    const Case cases[] = {
        {"a stop on a silent input ends the loop a second after it", 2, SIZE_MAX, 0, 2, SECOND},
        {"a stop with data flowing still writes the next datagram, and only that", 6, 3, 0, 4,
         SECOND},
        {"a stop before any datagram came", 0, SIZE_MAX, 0, 0, SECOND},
        {"a second signal ends the wait for the next datagram at once", 2, SIZE_MAX, SIGTERM, 2, 0},
    };
    for (const Case &c : cases) {
        for (const int path_count : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + (path_count == 1 ? ", one path" : ", two paths"));
            const bool rtp = path_count == 2;
            ScriptedReceiveIo io;
            for (size_t i = 0; i < c.datagrams; ++i) {
                const auto fill = static_cast<uint8_t>(i);
                io.datagrams.push_back(rtp ? rtp_datagram(fill) : ts_datagram(fill));
            }
            io.stop_before = c.stop_before;
            io.second_signal = c.second_signal;
            const NetworkPath paths[MAX_PATHS];
            PathMerger merger(50000);
            uint64_t other_senders[MAX_PATHS] = {};
            keep_running = 1;
            const int result =
                receive_datagrams(io, rtp, std::span(paths, path_count),
                                  path_count == 2 ? &merger : nullptr, other_senders);
            const int second = second_stop_signal;
            keep_running = 1;
            second_stop_signal = 0;
            EXPECT_EQ(result, 0) << io.sink.text;
            EXPECT_EQ(second, c.second_signal);
            ASSERT_GE(io.stop_ns, 0) << "the stop never came";
            EXPECT_EQ(io.writes.size(), c.written);
            for (size_t i = 0; i < io.writes.size(); ++i)
                EXPECT_EQ(io.writes[i], ts_datagram(static_cast<uint8_t>(i)));
            EXPECT_LE(io.now() - io.stop_ns, c.longest_ns);
            // Every wait after the stop is bounded by its second.
            for (const int64_t deadline : io.deadlines_after_stop)
                EXPECT_LE(deadline, io.stop_ns + SECOND);
            EXPECT_EQ(io.sink.text, rtp && c.datagrams > 0 ? "New ssrc = 0x1234 - LOCKED\n" : "");
        }
    }
}

// Datagrams keep coming after the stop, but none from the sender the path
// takes: nothing ends the loop but its second.
TEST(ReceiveStop, OtherSendersAloneDoNotHoldTheStopUp) {
    for (const int path_count : {1, 2}) {
        SCOPED_TRACE(path_count == 1 ? "one path" : "two paths");
        ScriptedReceiveIo io;
        for (int i = 0; i < 3000; ++i) // 3 s of them
            io.datagrams.push_back(ts_datagram(1));
        io.stop_before = 10;
        io.sender = inet_addr("10.0.0.9");
        NetworkPath paths[MAX_PATHS];
        for (NetworkPath &path : paths)
            path.sender.from = inet_addr("10.0.0.7");
        PathMerger merger(50000);
        uint64_t other_senders[MAX_PATHS] = {};
        keep_running = 1;
        const int result = receive_datagrams(io, false, std::span(paths, path_count),
                                             path_count == 2 ? &merger : nullptr, other_senders);
        keep_running = 1;
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(io.writes.empty());
        EXPECT_GE(io.now() - io.stop_ns, ReceiveLoop::STOP_WAIT_NS);
        EXPECT_LE(io.now() - io.stop_ns, ReceiveLoop::STOP_WAIT_NS + 2000000);
        EXPECT_LT(io.handed_out(), io.datagrams.size());
        EXPECT_EQ(other_senders[0], io.handed_out());
    }
}
