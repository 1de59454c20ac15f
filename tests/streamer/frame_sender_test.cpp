// The frame path against the scripted system: datagrams, pauses, drops,
// failed sends and a refused destination.
#include "fake_io.h"
#include "frame_sender.h"

#include <cerrno>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr int MEDIA_SOCKET = 7;
constexpr int32_t PERIOD = 1052800;

// A packet whose every byte names it, so frames show what they hold.
std::vector<uint8_t> numbered_packet(uint8_t number, size_t size = 204) {
    // The default of 204 bytes is enough for either wire size; a frame of 188-byte packets takes
    // the first 188. Byte 0 becomes the sync byte, so tests read the number from byte 187.
    std::vector<uint8_t> packet(size, number);
    packet[0] = 0x47;
    return packet;
}

struct Sender {
    explicit Sender(StreamerSettings with) : settings(with) {
        settings.media_socket = MEDIA_SOCKET;
    }
    StreamerSettings settings;
    FrameAssembler assembler;
    FakeIo io;
    // Must stay declared after settings, assembler and io, from which it is built.
    FramePath path{settings, assembler, nullptr, io};

    int queue(uint8_t number) {
        // The packet is a temporary, gone when this returns, so a frame completed by later calls
        // must hold its own copy of the bytes.
        return queue_ts_packet(path, numbered_packet(number).data(), PERIOD);
    }
    void queue_frames(int frames) {
        for (int i = 0; i < frames * settings.ts_per_frame; ++i)
            ASSERT_EQ(queue(static_cast<uint8_t>(i)), 0);
    }
};

uint16_t sequence_of(const SentDatagram &datagram) {
    return static_cast<uint16_t>(datagram.bytes[2] << 8 | datagram.bytes[3]);
}

} // namespace

// The size is 12 + 7 x 188 = 1328. The counter starts at the low half of the wall clock, 0xC3D4,
// and is advanced before a frame is numbered, hence 0xC3D5 and 0xC3D6.
TEST(FrameSender, RtpFrameIsHeaderAndPacketsInOneGatherWrite) {
    Sender sender{StreamerSettings{}};
    sender.io.wall_clock = 0xA1B2C3D4;
    sender.queue_frames(2);
    ASSERT_EQ(sender.io.sent.size(), 2u);
    const SentDatagram &first = sender.io.sent[0];
    EXPECT_EQ(first.socket, MEDIA_SOCKET);
    EXPECT_EQ(first.pieces, 2);
    ASSERT_EQ(first.bytes.size(), 1328u);
    // V=2, PT 33, sequence = low 16 bits of the start time + 1, timestamp 0,
    // SSRC = start time least significant byte first.
    const std::vector<uint8_t> header = {0x80, 0x21, 0xC3, 0xD5, 0,    0,
                                         0,    0,    0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(std::vector<uint8_t>(first.bytes.begin(), first.bytes.begin() + 12), header);
    for (int packet = 0; packet < 7; ++packet) {
        EXPECT_EQ(first.bytes[12 + packet * 188], 0x47);
        EXPECT_EQ(first.bytes[12 + packet * 188 + 187], packet) << packet;
    }
    EXPECT_EQ(sequence_of(sender.io.sent[1]), 0xC3D6);
    EXPECT_EQ(sender.io.sent[1].bytes[12 + 187], 7);
}

TEST(FrameSender, DatagramSizes) {
    struct Case {
        int use_rtp, ts_per_frame, wire_packet_size;
        size_t size;
    };
    // RTP adds 12 bytes and a second gather piece: 12 + 7 x 204 = 1440, against 1428 raw.
    const Case cases[] = {{1, 7, 188, 1328},
                          {0, 7, 204, 1428},
                          {1, 1, 188, 200},
                          {0, 3, 188, 564},
                          {1, 7, 204, 1440}};
    for (const Case &c : cases) {
        StreamerSettings settings;
        settings.use_rtp = c.use_rtp;
        settings.ts_per_frame = c.ts_per_frame;
        settings.wire_packet_size = c.wire_packet_size;
        Sender sender{settings};
        sender.queue_frames(3);
        ASSERT_EQ(sender.io.sent.size(), 3u) << c.size;
        for (const auto &datagram : sender.io.sent) {
            EXPECT_EQ(datagram.bytes.size(), c.size);
            EXPECT_EQ(datagram.pieces, c.use_rtp != 0 ? 2 : 1);
        }
    }
}

TEST(FrameSender, EveryFullFrameIsFollowedByOnePause) {
    StreamerSettings settings;
    settings.ts_per_frame = 3;
    Sender sender{settings};
    // Eight packets at 3 a frame make two frames and leave 2 over.
    for (int i = 0; i < 8; ++i)
        sender.queue(static_cast<uint8_t>(i));
    EXPECT_EQ(sender.io.sent.size(), 2u);
    EXPECT_EQ(sender.io.deadlines.size(), 2u);
    // Packets 6 and 7 wait in the buffer for a third.
    EXPECT_EQ(sender.assembler.packets_in_frame, 2);
}

// Frame 0 takes 0xFFFF and is dropped, frame 1 wraps to 0 and is sent, frames 2 and 3 are dropped
// with 1 and 2, and frame 4 goes out with 3. A receiver thus sees drops as gaps. Dropped frames
// are paced as well, hence six deadlines.
TEST(FrameSender, DroppedFramesUseUpSequenceNumbers) {
    StreamerSettings settings;
    settings.ts_per_frame = 1;
    settings.drop_threshold = 1000;
    Sender sender{settings};
    sender.io.wall_clock = 0xFFFE; // the numbering wraps on the way
    // Draws below the threshold drop the frame; equal or above send it.
    sender.io.random_values = {999, 1000, 0, 0, 5000, 999};
    sender.queue_frames(6);
    ASSERT_EQ(sender.io.sent.size(), 2u);
    EXPECT_EQ(sequence_of(sender.io.sent[0]), 0x0000);
    EXPECT_EQ(sequence_of(sender.io.sent[1]), 0x0003);
    EXPECT_EQ(sender.io.sent[1].bytes[12 + 187], 4);
    EXPECT_EQ(sender.io.deadlines.size(), 6u);
    EXPECT_TRUE(sender.io.random_values.empty());
}

// The three draws of 0 drop three frames, 100 + 3 = 103; the two sent ones leave the counter
// alone.
TEST(FrameSender, RawFramesAdvanceTheCounterOnlyWhenDropped) {
    StreamerSettings settings;
    settings.use_rtp = 0;
    settings.ts_per_frame = 1;
    settings.drop_threshold = 10;
    Sender sender{settings};
    sender.io.wall_clock = 100;
    sender.io.random_values = {50, 0, 50, 0, 0};
    sender.queue_frames(5);
    EXPECT_EQ(sender.io.sent.size(), 2u);
    EXPECT_EQ(sender.assembler.sequence_counter, 103);
}

// The zeros would drop frames under a positive threshold; here they stay in the script, as no draw
// is made.
TEST(FrameSender, NoDrawsWithoutDropThreshold) {
    Sender sender{StreamerSettings{}};
    sender.io.random_values = {0, 0};
    sender.queue_frames(2);
    EXPECT_EQ(sender.io.sent.size(), 2u);
    EXPECT_EQ(sender.io.random_values.size(), 2u);
}

// A failed frame is not sent again: the three frames take numbers 11, 12 and 13, and only 13 goes
// out. A refusal costs a wait of 3 seconds and a note on standard output. That wait falls within
// the first frame, before the pacer's schedule starts, so no note of delay joins the errors.
TEST(FrameSender, FailedSendsAreReportedAndTheStreamGoesOn) {
    StreamerSettings settings;
    settings.ts_per_frame = 1;
    settings.destination.sin_port = htons(40000);
    Sender sender{settings};
    sender.io.wall_clock = 10;
    sender.io.send_errors = {ECONNREFUSED, EMSGSIZE, 0};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sender.queue_frames(3);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "Waiting for destination 127.0.0.1:40000...\n");
    EXPECT_EQ(err, "Cannot send on socket: Message too long\n");
    EXPECT_EQ(sender.io.waits_seconds, std::vector<unsigned>{3});
    // Failed frames still take their sequence numbers and their pauses.
    ASSERT_EQ(sender.io.sent.size(), 1u);
    EXPECT_EQ(sequence_of(sender.io.sent[0]), 13);
    EXPECT_EQ(sender.io.deadlines.size(), 3u);
}

// --wait-limit: the waits for a refused destination add up, the last one cut
// to the limit, until a refusal finds the limit reached. Sends that go out in
// between (on a real socket every other one does) do not end the wait; only
// a stretch of more than a second without refusals does.
TEST(FrameSender, RefusedDestinationIsWaitedForUpToTheLimit) {
    // The first two refusals wait 3 and 3 s, or 3 and the 2 left of 5. With a limit of 7 the next
    // one waits the last 1 and the one after ends the run. With 5, a quiet 0.9 s keeps the total,
    // so the next refusal ends it; 1.1 s starts a new total, and 3 and 2 are waited again.
    const struct {
        unsigned limit;
        int64_t quiet_stretch_ns; // before the last refusal
        std::vector<unsigned> waits;
        std::string end;
    } cases[] = {
        {7, 0, {3, 3, 1}, "Destination 127.0.0.1:40000 still refuses the stream after 7 s"},
        {5, 900000000, {3, 2}, "Destination 127.0.0.1:40000 still refuses the stream after 5 s"},
        {5, 1100000000, {3, 2, 3, 2}, ""},
    };
    for (const auto &c : cases) {
        StreamerSettings settings;
        settings.ts_per_frame = 1;
        settings.wait_limit_seconds = c.limit;
        settings.destination.sin_port = htons(40000);
        Sender sender{settings};
        // Refused, sent, refused, sent, ...
        sender.io.send_errors = {ECONNREFUSED, 0, ECONNREFUSED, 0};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = 0;
        for (int i = 0; i < 4 && result == 0; ++i)
            result = sender.queue(1);
        sender.io.now_ns += c.quiet_stretch_ns;
        sender.io.send_errors = {ECONNREFUSED, ECONNREFUSED};
        for (int i = 0; i < 2 && result == 0; ++i)
            result = sender.queue(1);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sender.io.waits_seconds, c.waits) << c.limit << " " << c.quiet_stretch_ns;
        EXPECT_EQ(result, c.end.empty() ? 0 : -1) << c.quiet_stretch_ns;
        // The pacer may first note that the waits put it behind.
        if (!c.end.empty()) {
            EXPECT_TRUE(err.ends_with(c.end + "; giving up\n")) << err;
        }
    }
}

// The wait for a refused destination is deliberate: the schedule starts
// anew after it, so the frames that follow leave a whole period apart, with
// no burst to make the wait (or a stall before it) up and nothing reported.
TEST(FrameSender, AfterTheWaitForTheDestinationTheScheduleStartsAnew) {
    for (const int64_t stall_before : {int64_t{0}, int64_t{400000000}}) {
        SCOPED_TRACE(stall_before);
        StreamerSettings settings;
        settings.ts_per_frame = 1;
        Sender sender{settings};
        sender.queue_frames(10);
        sender.io.now_ns += stall_before;
        sender.io.send_errors = {ECONNREFUSED};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int64_t wait_end = sender.io.now_ns + 3000000000;
        sender.queue_frames(1);
        const size_t first_after = sender.io.deadlines.size() - 1;
        sender.queue_frames(1000);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(sender.io.waits_seconds, std::vector<unsigned>{3});
        for (size_t i = first_after; i < sender.io.deadlines.size(); ++i)
            ASSERT_EQ(sender.io.deadlines[i],
                      wait_end + static_cast<int64_t>(i - first_after + 1) * PERIOD)
                << "frame " << i;
    }
}

// Seven packets fill a frame: the 7th brings the pause that succeeds, the 14th the one that fails,
// and the call that completed the frame returns -1.
TEST(FrameSender, FailedPauseEndsTheRun) {
    Sender sender{StreamerSettings{}};
    sender.io.sleeps_before_failure = 1;
    sender.io.sleep_error = EINVAL;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(sender.queue(1), 0);
    EXPECT_EQ(sender.queue(1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot delay: Invalid argument\n");
}

// Each packet offered is 204 bytes of 0xFF of which 188 count, so copying too much would spill
// past 5 x 188 = 940. Twelve packets reuse the buffer for a second frame and part of a third.
TEST(FrameSender, BytesBeyondThePayloadStayZero) {
    // FEC XORs whole 16-byte blocks: the tail of the last one must be zero.
    StreamerSettings settings;
    settings.ts_per_frame = 5;
    Sender sender{settings};
    for (int i = 0; i < 12; ++i)
        sender.queue(0xFF);
    for (int at = 5 * 188; at < FRAME_BUFFER_SIZE; ++at)
        ASSERT_EQ(sender.assembler.frame_buffer[at], 0) << at;
}

// Ticks come from the whole time since the start and are rounded once: three periods are 3158400
// ns or 284.256 ticks, where adding a rounded 94 three times would give 282.
TEST(FrameSender, RtpClockTicksFollowTheScheduleWithoutAccumulatedRounding) {
    struct Case {
        uint32_t start;
        uint64_t index;
        uint64_t period_ns;
        uint32_t timestamp;
    };
    const Case cases[] = {
        {0, 0, 1052800, 0},
        {0, 1, 1052800, 94},              // 94.752 ticks, rounded down
        {0, 3, 1052800, 284},             // 284.256: not 3 x 94
        {0, 1000, 1052800, 94752},        // exactly
        {7, 1, 1000000000, 90007},        // one second
        {0xFFFFFF00, 3, 1052800, 0x1C},   // wraps: 0xFFFFFF00 + 284
        {0, 50000000, 1000000, 205032704} // 4.5 x 10^9 ticks, modulo 2^32
    };
    for (const Case &c : cases)
        EXPECT_EQ(frame_rtp_timestamp(c.start, c.index, c.period_ns), c.timestamp)
            << c.start << " + frame " << c.index << " x " << c.period_ns << " ns";
    EXPECT_EQ(rtp_ticks_of_ns(1000000000), RTP_CLOCK_HZ);
}

// The schedule moves on with each frame, whatever becomes of it. Dropped frames attempt no send,
// so the entries of send_errors meet frames 0, 3 and 4, and frame 5 is still stamped five periods
// after the start: 473.76 ticks, rounded down.
TEST(FrameSender, RtpTimestampsCountEveryScheduledFrameIncludingDropped) {
    StreamerSettings settings;
    settings.ts_per_frame = 1;
    settings.rtp_timestamps = 1;
    settings.drop_threshold = 1000;
    Sender sender{settings};
    sender.io.now_ns = 2000000000; // the schedule starts at 180000 ticks
    // Frames 1 and 2 are dropped; frame 4's send fails.
    sender.io.random_values = {5000, 0, 0, 5000, 5000, 5000};
    sender.io.send_errors = {0, 0, EMSGSIZE};
    testing::internal::CaptureStderr();
    sender.queue_frames(6);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(sender.io.sent.size(), 3u);
    // Frames 0, 3 and 5: 180000 + 0, + 284 (3 x 94.752), + 473 (5 x 94.752).
    const uint32_t expected[] = {180000, 180284, 180473};
    for (size_t i = 0; i < 3; ++i) {
        const auto &bytes = sender.io.sent[i].bytes;
        EXPECT_EQ(uint32_t{bytes[4]} << 24 | uint32_t{bytes[5]} << 16 | uint32_t{bytes[6]} << 8 |
                      bytes[7],
                  expected[i])
            << i;
    }
}
