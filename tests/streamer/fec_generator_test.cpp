// FEC packets pinned against hand-computed bytes, and the timing of row and
// column packets. Frames are one 188-byte packet each, filled with one value,
// so every XOR below can be worked out by hand.
#include "fake_io.h"
#include "fec_generator.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int MEDIA_SOCKET = 7;
constexpr int COLUMN_SOCKET = 21;
constexpr int ROW_SOCKET = 22;
constexpr int FRAME = 188;

using Bytes = std::vector<uint8_t>;

// A frame buffer (zero beyond the payload) filled with `value`.
Bytes frame_of(uint8_t value) {
    // The zero tail matters: the XOR works on whole 16-byte blocks, so a 188-byte payload takes in
    // the 4 bytes after it.
    Bytes frame(FRAME_BUFFER_SIZE, 0x00);
    std::fill(frame.begin(), frame.begin() + FRAME, value);
    return frame;
}

Bytes concat(Bytes head, const Bytes &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Ties a recorded datagram to the frame whose adding sent it, which FakeIo does not know.
struct Event {
    int frame;
    int socket;
};

// Drives the FEC generator directly, without sending media frames, over a matrix of `columns` by
// `rows`. State and numbering last as long as the run, so a matrix can be filled over several
// add_frames calls.
struct FecRun {
    FecRun(int columns, int rows, int skew = 0, uint32_t setup_time = 0x12345678) {
        settings.ts_per_frame = 1;
        settings.fec_columns = columns;
        settings.fec_rows = rows;
        settings.fec_skew = skew;
        settings.media_socket = MEDIA_SOCKET;
        settings.column_fec_socket = COLUMN_SOCKET;
        settings.row_fec_socket = ROW_SOCKET;
        init_fec_state(*state, skew, setup_time);
    }
    // Frame i is filled with i + 1, numbered 1000 + i and stamped with
    // timestamps[i] (0 beyond them).
    void add_frames(int count, const std::vector<uint32_t> &timestamps = {}) {
        for (int i = 0; i < count; ++i) {
            // One frame may send no packet, one or two; whatever lies beyond the old size of
            // io.sent came from this frame. Failed sends are not in io.sent and so leave no event.
            const size_t before = io.sent.size();
            const Bytes frame = frame_of(static_cast<uint8_t>(next + 1));
            const uint32_t timestamp =
                static_cast<size_t>(next) < timestamps.size() ? timestamps[next] : 0;
            fec_add_frame(settings, *state, io, frame.data(), FRAME,
                          static_cast<uint16_t>(1000 + next), timestamp);
            for (size_t at = before; at < io.sent.size(); ++at)
                events.push_back({next, io.sent[at].socket});
            // Kept across calls, so the next call goes on with the following number. The fill
            // value is cut to 8 bits: frame 255 would be filled with 0.
            ++next;
        }
    }
    std::vector<int> frames_sending(int socket) const {
        std::vector<int> frames;
        for (const Event &event : events)
            if (event.socket == socket)
                frames.push_back(event.frame);
        return frames;
    }

    StreamerSettings settings;
    std::unique_ptr<FecState> state = std::make_unique<FecState>();
    FakeIo io;
    int next = 0;
    std::vector<Event> events;
};

} // namespace

// Pins the whole layout: a 12-byte RTP header, the FEC header from byte 12 and the XOR from byte
// 28. Four equal lengths and payload types cancel to 0 in the recovery fields; the payload is 1 ^
// 2 ^ 3 ^ 4 = 4.
TEST(FecGenerator, RowPacketOfAnEvenRow) {
    FecRun run(4, 4);
    run.add_frames(4);
    const auto rows = run.io.sent_on(ROW_SOCKET);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].pieces, 2);
    const Bytes header = {0x80, 0x60, 0x56, 0x71,  // V=2, PT 96, sequence (T - 7) mod 65536
                          0x00, 0x00, 0x00, 0x00,  // timestamp
                          0x71, 0x56, 0x34, 0x12,  // SSRC T - 7, least significant byte first
                          0x03, 0xE8, 0x00, 0x00,  // SNBase 1000, length recovery 188^188^188^188
                          0x00, 0x00, 0x00, 0x00,  // E 0, PT recovery 33^33^33^33, mask
                          0x00, 0x00, 0x00, 0x00,  // TS recovery
                          0x40, 0x01, 0x04, 0x00}; // D, offset 1, NA 4
    EXPECT_EQ(rows[0].bytes, concat(header, Bytes(FRAME, 1 ^ 2 ^ 3 ^ 4)));
}

// An odd number of frames leaves one length and one payload type uncancelled, 188 and 33, which an
// even row cannot show.
TEST(FecGenerator, RowPacketOfAnOddRow) {
    FecRun run(5, 4);
    run.add_frames(10);
    const auto rows = run.io.sent_on(ROW_SOCKET);
    ASSERT_EQ(rows.size(), 2u);
    const Bytes header = {0x80, 0x60, 0x56, 0x72,  // the second packet of the stream
                          0x00, 0x00, 0x00, 0x00,  //
                          0x71, 0x56, 0x34, 0x12,  //
                          0x03, 0xED, 0x00, 0xBC,  // SNBase 1005, length recovery 188
                          0x21, 0x00, 0x00, 0x00,  // PT recovery 33
                          0x00, 0x00, 0x00, 0x00,  //
                          0x40, 0x01, 0x05, 0x00}; // D, offset 1, NA 5
    // 6 ^ 7 ^ 8 ^ 9 ^ 10 = 0b0110 ^ 0b0111 ^ 0b1000 ^ 0b1001 ^ 0b1010 = 0b1010
    EXPECT_EQ(rows[1].bytes, concat(header, Bytes(FRAME, 0x0A)));
}

// Twelve frames fill the 3 by 4 matrix exactly, so each column sends one packet. Columns number
// their packets apart from the rows: the row packets sent before do not move 0x566B. The payload
// is 2 ^ 5 ^ 8 ^ 11 = 4.
TEST(FecGenerator, ColumnPacketBytes) {
    FecRun run(3, 4);
    run.add_frames(12);
    const auto columns = run.io.sent_on(COLUMN_SOCKET);
    ASSERT_EQ(columns.size(), 3u);
    // Column 1 holds frames 1, 4, 7 and 10, filled with 2, 5, 8 and 11.
    const Bytes header = {0x80, 0x60, 0x56, 0x6B,  // second column packet: (T - 14) + 1
                          0x00, 0x00, 0x00, 0x00,  //
                          0x6A, 0x56, 0x34, 0x12,  // SSRC T - 14
                          0x03, 0xE9, 0x00, 0x00,  // SNBase 1001, four lengths cancel
                          0x00, 0x00, 0x00, 0x00,  // four payload types cancel
                          0x00, 0x00, 0x00, 0x00,  //
                          0x00, 0x03, 0x04, 0x00}; // no D, offset L = 3, NA D = 4
    EXPECT_EQ(columns[1].bytes, concat(header, Bytes(FRAME, 2 ^ 5 ^ 8 ^ 11)));
}

// The eight timestamps share no bits, so a frame missing from an XOR, or one too many, would show.
// Column 0 joins 0x01000000, 0x00040000, 0x00000300 and 0x00000050 into 0x01040350.
TEST(FecGenerator, TsRecoveryIsTheXorOfTheProtectedTimestamps) {
    FecRun run(2, 4);
    // Rows {0, 1} ... {6, 7}; columns {0, 2, 4, 6} and {1, 3, 5, 7}.
    run.add_frames(8, {0x01000000, 0x02000000, 0x00040000, 0x00080000, 0x00000300, 0x00000C00,
                       0x00000050, 0x000000A0});
    const auto rows = run.io.sent_on(ROW_SOCKET);
    const auto columns = run.io.sent_on(COLUMN_SOCKET);
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(columns.size(), 2u);
    const auto ts_recovery = [](const SentDatagram &packet) {
        return Bytes(packet.bytes.begin() + 20, packet.bytes.begin() + 24);
    };
    EXPECT_EQ(ts_recovery(rows[0]), (Bytes{0x03, 0x00, 0x00, 0x00}));
    EXPECT_EQ(ts_recovery(rows[1]), (Bytes{0x00, 0x0C, 0x00, 0x00}));
    EXPECT_EQ(ts_recovery(rows[3]), (Bytes{0x00, 0x00, 0x00, 0xF0}));
    EXPECT_EQ(ts_recovery(columns[0]), (Bytes{0x01, 0x04, 0x03, 0x50}));
    EXPECT_EQ(ts_recovery(columns[1]), (Bytes{0x02, 0x08, 0x0C, 0xA0}));
    // The FEC packets' own timestamp stays 0.
    for (const auto &packet : rows)
        EXPECT_EQ(Bytes(packet.bytes.begin() + 4, packet.bytes.begin() + 8), Bytes(4, 0));
}

// With L = 1 the frames of a column are consecutive, so its packet too carries offset 1 and D.
// Each row is complete with its only frame: nothing cancels, and SNBase climbs by one per packet.
TEST(FecGenerator, SingleColumnMatrixMarksEveryPacketWithD) {
    FecRun run(1, 4);
    run.add_frames(4);
    const auto rows = run.io.sent_on(ROW_SOCKET);
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const Bytes &row = rows[static_cast<size_t>(i)].bytes;
        // One frame per row: the FEC payload is the frame itself.
        EXPECT_EQ(Bytes(row.begin() + 12, row.begin() + 28),
                  (Bytes{0x03, static_cast<uint8_t>(0xE8 + i), 0x00, 0xBC, 0x21, 0, 0, 0, 0, 0, 0,
                         0, 0x40, 0x01, 0x01, 0x00}));
        EXPECT_EQ(Bytes(row.begin() + 28, row.end()), Bytes(FRAME, static_cast<uint8_t>(i + 1)));
    }
    const auto columns = run.io.sent_on(COLUMN_SOCKET);
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(Bytes(columns[0].bytes.begin() + 24, columns[0].bytes.begin() + 28),
              (Bytes{0x40, 0x01, 0x04, 0x00}));
    EXPECT_EQ(Bytes(columns[0].bytes.begin() + 28, columns[0].bytes.end()),
              Bytes(FRAME, 1 ^ 2 ^ 3 ^ 4));
}

// Thirty-two frames fill two matrices, so the second is seen to start afresh. Column c is complete
// with frame 12 + c of its matrix and is sent then, not when the matrix ends.
TEST(FecGenerator, TimingWithoutSkew) {
    FecRun run(4, 4);
    run.add_frames(32);
    EXPECT_EQ(run.frames_sending(ROW_SOCKET), (std::vector<int>{3, 7, 11, 15, 19, 23, 27, 31}));
    EXPECT_EQ(run.frames_sending(COLUMN_SOCKET),
              (std::vector<int>{12, 13, 14, 15, 28, 29, 30, 31}));
    // Frame 15 ends a row and a column: the row packet leaves first.
    std::vector<int> sockets_at_15;
    for (const Event &event : run.events)
        if (event.frame == 15)
            sockets_at_15.push_back(event.socket);
    EXPECT_EQ(sockets_at_15, (std::vector<int>{ROW_SOCKET, COLUMN_SOCKET}));
}

// Each column starts one row below the one before it, so it ends 4 + 1 = 5 frames later: 12, 17,
// 22, 27. Column 0 has meanwhile begun its next group at frame 16 and ends it at 28. The run stops
// at frame 40, before column 3 ends its second group at 43.
TEST(FecGenerator, TimingWithSkewOne) {
    FecRun run(4, 4, 1);
    run.add_frames(41);
    EXPECT_EQ(run.frames_sending(COLUMN_SOCKET), (std::vector<int>{12, 17, 22, 27, 28, 33, 38}));
    // Column 1 starts one row late: frames 5, 9, 13 and 17 (filled with 6,
    // 10, 14, 18; 6 ^ 10 ^ 14 ^ 18 = 16).
    const auto columns = run.io.sent_on(COLUMN_SOCKET);
    const Bytes &column_1 = columns[1].bytes;
    EXPECT_EQ(Bytes(column_1.begin() + 12, column_1.begin() + 14), (Bytes{0x03, 0xED}));
    EXPECT_EQ(Bytes(column_1.begin() + 24, column_1.begin() + 28), (Bytes{0x00, 0x04, 0x04, 0x00}));
    EXPECT_EQ(Bytes(column_1.begin() + 28, column_1.end()), Bytes(FRAME, 16));
    EXPECT_EQ(run.frames_sending(ROW_SOCKET).size(), 10u);
}

// The SSRC wraps modulo 2^32 and the sequence number modulo 2^16: 5 - 7 gives 0xFFFFFFFE and
// 0xFFFE, 5 - 14 gives 0xFFFFFFF7 and 0xFFF7. The numbers climb through 0 while the SSRC stays the
// same.
TEST(FecGenerator, SequenceNumbersStartBelowTheSetUpTimeAndWrap) {
    FecRun run(1, 4, 0, 5); // T - 7 wraps to 0xFFFFFFFE
    run.add_frames(4);
    const auto rows = run.io.sent_on(ROW_SOCKET);
    ASSERT_EQ(rows.size(), 4u);
    const uint8_t expected[4][2] = {{0xFF, 0xFE}, {0xFF, 0xFF}, {0x00, 0x00}, {0x00, 0x01}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i].bytes[2], expected[i][0]);
        EXPECT_EQ(rows[i].bytes[3], expected[i][1]);
        EXPECT_EQ(Bytes(rows[i].bytes.begin() + 8, rows[i].bytes.begin() + 12),
                  (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    }
    const auto columns = run.io.sent_on(COLUMN_SOCKET);
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(Bytes(columns[0].bytes.begin(), columns[0].bytes.begin() + 12),
              (Bytes{0x80, 0x60, 0xFF, 0xF7, 0, 0, 0, 0, 0xF7, 0xFF, 0xFF, 0xFF}));
}

// With one column each frame sends its own row packet, so the three entries meet frames 0, 1 and
// 2. The refusal is passed over in silence, EMSGSIZE is reported, and neither stops the generator.
TEST(FecGenerator, FailedSendsUseUpTheirSequenceNumber) {
    FecRun run(1, 4);
    run.io.send_errors = {ECONNREFUSED, EMSGSIZE, 0};
    testing::internal::CaptureStderr();
    run.add_frames(3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Write FEC failed: Message too long\n");
    ASSERT_EQ(run.io.sent.size(), 1u);
    EXPECT_EQ(run.io.sent[0].bytes[3], 0x73);  // (T - 7) + 2
    EXPECT_EQ(run.io.sent[0].bytes[13], 0xEA); // SNBase 1002: the rows went on
}

// Lengths are rounded up to whole blocks: 1428 / 16 = 89.25 becomes 90, while 16 stays one block.
// The frame is 0xF0 throughout, so bytes the XOR reached read 0x0F ^ 0xF0 = 0xFF, even those
// beyond the length.
TEST(FecGenerator, XorCoversWholeSixteenByteBlocks) {
    const struct {
        int length;
        int blocks;
    } cases[] = {{1428, 90}, {188, 12}, {20, 2}, {16, 1}};
    for (const auto &c : cases) {
        FecAccumulator accumulator{};
        std::fill(std::begin(accumulator.payload), std::end(accumulator.payload), 0x0F);
        Bytes frame(FRAME_BUFFER_SIZE, 0xF0);
        fec_xor_payload(frame.data(), c.length, accumulator);
        for (int at = 0; at < FRAME_BUFFER_SIZE; ++at)
            ASSERT_EQ(accumulator.payload[at], at < c.blocks * 16 ? 0xFF : 0x0F)
                << c.length << " at " << at;
    }
}

namespace {

// The frame path with FEC on: frames of one 188-byte packet filled with
// i + 1, sent, dropped or failed as scripted.
struct ProtectedStream {
    ProtectedStream(int use_rtp, int columns) {
        run.settings.use_rtp = use_rtp;
        run.settings.fec_columns = columns;
        // Frame numbering starts from the wall clock, so the first RTP frame is 1001.
        io.wall_clock = 1000;
    }
    void queue(int frames) {
        for (int i = 0; i < frames; ++i) {
            const Bytes packet = frame_of(static_cast<uint8_t>(i + 1));
            ASSERT_EQ(queue_ts_packet(path, packet.data(), period), 0);
        }
    }
    int32_t period = 1000;
    FecRun run{4, 4};
    FrameAssembler assembler;
    FakeIo &io = run.io;
    // Must stay declared after run and assembler, since members are initialised in order of
    // declaration and this one is built from them.
    FramePath path{run.settings, assembler, run.state.get(), run.io};
};

} // namespace

// A draw of 0 is below the threshold and drops frame 1. A dropped frame attempts no send, so the
// second entry of send_errors meets frame 2. That frame stays out of the FEC, so the row closes
// with frame 4, its fourth protected one, and holds 1 ^ 2 ^ 4 ^ 5 = 2.
TEST(FecGenerator, DroppedFramesAreProtectedAndFailedOnesAreNot) {
    ProtectedStream stream(1, 4);
    stream.run.settings.drop_threshold = 100;
    // Frame 1 is dropped; frame 2's send fails; the rest are sent.
    stream.io.random_values = {500, 0, 500, 500, 500};
    stream.io.send_errors = {0, EMSGSIZE};
    testing::internal::CaptureStderr();
    stream.queue(5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot send on socket: Message too long\n");
    const auto rows = stream.io.sent_on(ROW_SOCKET);
    ASSERT_EQ(rows.size(), 1u);
    // Frames 0, 1, 3 and 4 numbered 1001, 1002, 1004 and 1005.
    EXPECT_EQ(rows[0].bytes[12], 0x03);
    EXPECT_EQ(rows[0].bytes[13], 0xE9);
    EXPECT_EQ(Bytes(rows[0].bytes.begin() + 28, rows[0].bytes.end()), Bytes(FRAME, 1 ^ 2 ^ 4 ^ 5));
    EXPECT_EQ(stream.io.sent_on(MEDIA_SOCKET).size(), 3u);
}

// XORing TS recovery with the timestamps of the three frames that arrived leaves that of the
// missing one, which works only if the dropped frame was stamped and protected like a sent one. It
// is due 189.504 ticks after the start, rounded down to 189.
TEST(FecGenerator, DroppedFrameTimestampComesBackFromTsRecovery) {
    ProtectedStream stream(1, 4);
    stream.run.settings.drop_threshold = 100;
    stream.run.settings.rtp_timestamps = 1;
    stream.period = 1052800;
    stream.io.now_ns = 1000000000;                // the schedule starts at 90000 ticks
    stream.io.random_values = {500, 500, 0, 500}; // frame 2 is dropped
    stream.queue(4);
    const auto media = stream.io.sent_on(MEDIA_SOCKET);
    const auto rows = stream.io.sent_on(ROW_SOCKET);
    ASSERT_EQ(media.size(), 3u);
    ASSERT_EQ(rows.size(), 1u);
    const auto word = [](const Bytes &bytes, size_t at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
               uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    uint32_t rebuilt = word(rows[0].bytes, 20);
    for (const auto &frame : media)
        rebuilt ^= word(frame.bytes, 4);
    EXPECT_EQ(rebuilt, 90000u + 189u); // 2 x 94.752 ticks after the start
    EXPECT_EQ(word(media[2].bytes, 4), 90000u + 284u);
}

// Without RTP a sent frame does not move the counter, so SNBase does not count frames: row 1
// begins with frame 4, yet carries 1001, not 1004.
TEST(FecGenerator, RawFramesTakeSnBaseFromTheCounterOfDrops) {
    ProtectedStream stream(0, 4);
    stream.run.settings.drop_threshold = 100;
    // Only frame 1 is dropped: the counter moves from 1000 to 1001 there.
    stream.io.random_values = {500, 0, 500, 500, 500, 500, 500, 500};
    stream.queue(8);
    const auto rows = stream.io.sent_on(ROW_SOCKET);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ((Bytes{rows[0].bytes[12], rows[0].bytes[13]}), (Bytes{0x03, 0xE8}));
    EXPECT_EQ((Bytes{rows[1].bytes[12], rows[1].bytes[13]}), (Bytes{0x03, 0xE9}));
    EXPECT_EQ(stream.io.sent_on(MEDIA_SOCKET)[0].bytes.size(), 188u);
}
