// Playback of a file through the frame path: discontinuity marking, stuffing,
// frames across passes and the shorter last frame.
#include "fake_io.h"
#include "fec_generator.h"
#include "playback.h"
#include "stream_oracle.h"
#include "ts_generator.h"

#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Plays byte vectors through play_file on a fake network and checks the datagrams recorded in
// io.sent, the texts printed and the return value. Input comes from file_packet and joined or from
// generate_ts; the expected output is built by hand or taken from expected_packets and
// expected_frames. A Playback bundles what one run needs: settings, assembler, fake network, frame
// path and a temporary file holding the input. Settings are passed in at construction, failures
// are arranged on io before play(), and out, err and packets() mean something after it. PERIOD is
// the delay handed to play_file, which its banner repeats as bwdelay.
constexpr int32_t PERIOD = 1000;

// A file packet of `pid` with adaptation_field_control `control` and
// continuity counter `cc`; with an adaptation field, its length byte is
// `field_length` and its flags byte (if any) 0x10. The rest counts up.
Packet file_packet(int pid, int control, int cc, int field_length = 0, size_t size = 188) {
    // Each byte first gets its own index, so a shifted or overwritten byte shows up when packets
    // are compared.
    Packet packet(size);
    for (size_t i = 0; i < size; ++i)
        packet[i] = static_cast<uint8_t>(i);
    packet[0] = 0x47;
    // The shift binds tighter than the OR: PID 0x1FFF gives 0x5F here and 0xFF in the next byte.
    packet[1] = static_cast<uint8_t>(0x40 | pid >> 8); // payload_unit_start stays
    packet[2] = static_cast<uint8_t>(pid);
    // Control 3 with counter 4 gives 0x34. The counter must stay within 0 to 15, or it would spill
    // into the control bits.
    packet[3] = static_cast<uint8_t>(control << 4 | cc);
    // Controls 2 and 3 are the ones with an adaptation field. With length 0 there is no flags
    // byte, so byte 5 keeps its counted value 5 and a marking written there would be noticed.
    if (control >= 2) {
        packet[4] = static_cast<uint8_t>(field_length);
        if (field_length > 0)
            packet[5] = 0x10;
    }
    return packet;
}

// Packets may differ in length, which lets a test end its file with a piece of 187 bytes.
std::vector<uint8_t> joined(const std::vector<Packet> &packets) {
    std::vector<uint8_t> bytes;
    for (const auto &packet : packets)
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    return bytes;
}

// A playback of `file` on a fake network, one packet per frame unless the
// settings say otherwise.
struct Playback {
    explicit Playback(const std::vector<uint8_t> &file, StreamerSettings with = one_per_frame())
        : settings(with), handle(tmpfile()) {
        // An empty vector may have a null data pointer, so nothing is written for it and the file
        // stays empty.
        if (!file.empty())
            fwrite(file.data(), 1, file.size(), handle);
        // Playback reads from the handle's current position; without this it would start at the
        // end. C also requires repositioning between writing and reading the same stream.
        rewind(handle);
    }
    // A file from tmpfile() is deleted when it is closed, so nothing is left on disk.
    ~Playback() { fclose(handle); }
    // One packet per frame makes each datagram comparable with one expected packet. The file name
    // serves the messages; the bytes come from the handle.
    static StreamerSettings one_per_frame() {
        StreamerSettings settings;
        settings.ts_per_frame = 1;
        settings.ts_file = "test.ts";
        return settings;
    }
    // Both streams are captured around this single call, and each capture must be fetched before
    // another starts. A test that calls play_file directly has to capture for itself.
    int play() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int result = play_file(path, handle, PERIOD);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return result;
    }
    // Skips the 12-byte RTP header of each datagram, or nothing for raw UDP, and cuts the rest at
    // the wire packet size.
    std::vector<Packet> packets() const {
        return packets_of(io.sent, settings.use_rtp != 0 ? 12 : 0,
                          static_cast<size_t>(settings.wire_packet_size));
    }

    StreamerSettings settings;
    FrameAssembler assembler;
    FakeIo io;
    // Members are initialized in the order they are declared, so path must stay below settings,
    // assembler and io, from which it is built. The null pointer stands where the FEC state goes:
    // play() runs without FEC.
    FramePath path{settings, assembler, nullptr, io};
    FILE *handle;
    std::string out, err;
};

// The size must be at least the length of the head, as resize would otherwise cut it.
Packet bytes(std::initializer_list<uint8_t> head, size_t size) {
    Packet packet(head);
    packet.resize(size, 0x00);
    return packet;
}

} // namespace

// The inserted packet: adaptation field only, 183 bytes long (the flag byte
// with only the discontinuity indicator, then 0xFF stuffing); a 204-byte wire
// packet keeps zeros after byte 188.
Packet marking_packet(uint8_t pid_high, uint8_t pid_low, uint8_t control_and_cc, size_t size) {
    // The length 183 is what remains of 188 bytes after the 4-byte header and the length byte
    // itself.
    Packet packet = bytes({0x47, pid_high, pid_low, control_and_cc, 183, 0x80}, size);
    std::fill(packet.begin() + 6, packet.begin() + 188, 0xFF);
    return packet;
}

TEST(Playback, MarkingOfTheFirstPacketOfAPid) {
    struct Case {
        const char *name;
        Packet original;
        int wire_size;
        std::vector<Packet> sent; // empty: the original alone, unchanged
    };
    // Already has a flags byte, so 0x10 becomes 0x90 in place and no packet is inserted.
    Packet pcr = file_packet(0x100, 3, 4, 7); // flags 0x10: PCR
    Packet pcr_marked = pcr;
    pcr_marked[5] = 0x90;
    // Field-only packet whose 183 bytes fill it to the end; with all flags clear, marking yields
    // exactly 0x80.
    Packet flagless = file_packet(0x100, 2, 3, 183);
    flagless[5] = 0x00;
    Packet flagless_marked = flagless;
    flagless_marked[5] = 0x80;
    const Packet payload_only = file_packet(0x100, 1, 5);
    const Packet counter_zero = file_packet(0x100, 1, 0);
    // A field of length 0 has no flags byte to set, so the mark has to travel in a packet of its
    // own, as for a packet without any field.
    const Packet empty_field = file_packet(0x100, 3, 9, 0);
    const Packet empty_field_only = file_packet(0x100, 2, 1, 0);
    const Packet null_packet = file_packet(0x1FFF, 1, 6);
    // An inserted packet has control 2 and the counter just before that of the original: 5 gives
    // 0x24, 9 gives 0x28, and 0 wraps round to 0x2F. The null PID 0x1FFF gets no mark at either
    // wire size.
    const Case cases[] = {
        {"no adaptation field",
         payload_only,
         188,
         {marking_packet(0x01, 0x00, 0x24, 188), payload_only}},
        {"counter 0", counter_zero, 188, {marking_packet(0x01, 0x00, 0x2F, 188), counter_zero}},
        {"no adaptation field, 204",
         payload_only,
         204,
         {marking_packet(0x01, 0x00, 0x24, 204), payload_only}},
        {"length 0", empty_field, 188, {marking_packet(0x01, 0x00, 0x28, 188), empty_field}},
        {"length 0, field only, 204",
         empty_field_only,
         204,
         {marking_packet(0x01, 0x00, 0x20, 204), empty_field_only}},
        {"length > 0", flagless, 188, {flagless_marked}},
        {"PCR packet", pcr, 188, {pcr_marked}},
        {"null packet", null_packet, 188, {null_packet}},
        {"null packet, 204", null_packet, 204, {null_packet}},
    };
    for (const Case &c : cases) {
        StreamerSettings settings = Playback::one_per_frame();
        settings.wire_packet_size = c.wire_size;
        Playback playback(c.original, settings);
        ASSERT_EQ(playback.play(), 0);
        std::vector<Packet> expected = c.sent;
        // File packets have 188 bytes, so for a 204-byte wire size 16 zeros are expected behind
        // them. Marking packets already have the wire size.
        for (Packet &packet : expected)
            packet.resize(static_cast<size_t>(c.wire_size), 0x00);
        EXPECT_EQ(playback.packets(), expected) << c.name;
    }
}

TEST(Playback, AdaptationFieldWithFlagsIsMarkedInPlace) {
    const Packet first = file_packet(0x200, 3, 4, 7);
    const Packet later = file_packet(0x200, 3, 5, 7);
    Playback playback(joined({first, later}));
    ASSERT_EQ(playback.play(), 0);
    Packet marked = first;
    marked[5] = 0x90; // discontinuity_indicator added, the PCR flag kept
    EXPECT_EQ(playback.packets(), (std::vector<Packet>{marked, later}));
}

TEST(Playback, ReservedAdaptationControlIsLeftAlone) {
    // Control 0 offers neither field nor payload. The packet after it has control 1, which would
    // draw an inserted packet if the PID still counted as new.
    const Packet reserved = file_packet(0x300, 0, 3);
    const Packet next = file_packet(0x300, 1, 4);
    Playback playback(joined({reserved, next}));
    ASSERT_EQ(playback.play(), 0);
    // The PID counts as seen: its next packet gets no treatment either.
    EXPECT_EQ(playback.packets(), (std::vector<Packet>{reserved, next}));
}

TEST(Playback, VerboseNamesPidsWithoutRoomForTheFlag) {
    // Three PIDs, one for each outcome: no field, a field of length 0, and a field with flags. The
    // messages print PIDs in decimal, 0x101 as 257.
    const std::vector<uint8_t> file = joined(
        {file_packet(0x101, 1, 0), file_packet(0x102, 2, 0, 0), file_packet(0x103, 3, 0, 7)});
    for (const int verbose : {0, 1}) {
        StreamerSettings settings = Playback::one_per_frame();
        settings.verbose = verbose;
        Playback playback(file, settings);
        ASSERT_EQ(playback.play(), 0);
        const std::string header = "Playing file \"test.ts\" bw 10.00 (stuffing bw 0.00) with "
                                   "discontinuity indicator (bwdelay = 1000)\n";
        EXPECT_EQ(playback.out, verbose == 0 ? header
                                             : header + "No adaptation field for PID 257\n"
                                                        "Adaptation field for PID 258 too short\n");
        // Three file packets plus the two inserted for 0x101 and 0x102; 0x103 is marked in place.
        // Verbosity changes the text, not what is sent.
        EXPECT_EQ(playback.packets().size(), 5u);
    }
}

TEST(Playback, StuffingPatterns) {
    // The rate is relative to the default 10 Mbps of the file, with fractions carried over. At 25
    // Mbps 2.5 nulls are due per packet: 2 go out, the remaining 0.5 plus 2.5 makes 3, and the
    // pattern repeats.
    const struct {
        double stuffing;
        std::vector<int> nulls_after_each_file_packet;
    } cases[] = {
        {10.0, {1, 1, 1, 1, 1, 1}},
        {5.0, {0, 1, 0, 1, 0, 1}},
        {25.0, {2, 3, 2, 3, 2, 3}},
        {0.0, {0, 0, 0, 0, 0, 0}},
    };
    const Packet null_packet = bytes({0x47, 0x1F, 0xFF, 0x10}, 188);
    for (const auto &c : cases) {
        // One PID with room for the flag in place: no inserted packets.
        std::vector<Packet> file;
        for (int i = 0; i < 6; ++i)
            file.push_back(file_packet(0x100, 3, i, 7));
        StreamerSettings settings = Playback::one_per_frame();
        settings.stuffing_mbps = c.stuffing;
        Playback playback(joined(file), settings);
        ASSERT_EQ(playback.play(), 0);
        std::vector<int> nulls;
        // A file packet opens a new count and a null packet adds to the latest one, so a file
        // packet has to come first: back() needs an element.
        for (const auto &packet : playback.packets()) {
            if (packet == null_packet)
                ++nulls.back();
            else
                nulls.push_back(0);
        }
        EXPECT_EQ(nulls, c.nulls_after_each_file_packet) << c.stuffing;
    }
}

TEST(Playback, PartialFramesCarryOverBetweenPasses) {
    TsGeneratorConfig config;
    config.packet_count = 10;
    const std::vector<uint8_t> file = generate_ts(config);
    StreamerSettings settings = Playback::one_per_frame();
    // Ten packets do not divide into frames of seven, so frames have to span the end of a pass.
    settings.ts_per_frame = 7;
    settings.loop_playback = 1;
    settings.stuffing_mbps = 2.5;
    Playback playback(file, settings);
    // The endless loop ends where the eleventh pause fails.
    playback.io.sleeps_before_failure = 10;
    playback.io.sleep_error = EINVAL;
    ASSERT_EQ(playback.play(), 1);
    EXPECT_EQ(playback.err, "Cannot delay: Invalid argument\n");

    OracleOptions oracle;
    oracle.stuffing_mbps = 2.5;
    oracle.passes = 6;
    // With looping, packets left at the end wait for the next pass, hence held; the default would
    // give a shorter last frame. Eleven frames take 77 packets, and the check below makes sure six
    // passes supply them before frames[i] is read.
    const auto frames = expected_frames(expected_packets(file, oracle), 7, LastFrame::held);
    ASSERT_GE(frames.size(), 11u);
    // Ten pauses succeed and eleven frames are out: a frame has been sent by the time its own
    // pause fails.
    ASSERT_EQ(playback.io.sent.size(), 11u);
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(std::vector<uint8_t>(playback.io.sent[i].bytes.begin() + 12,
                                       playback.io.sent[i].bytes.end()),
                  frames[i])
            << "frame " << i;
    size_t passes = 0;
    // The banner is printed once per pass, so counting it counts the passes begun.
    for (size_t at = playback.out.find("Playing file"); at != std::string::npos;
         at = playback.out.find("Playing file", at + 1))
        ++passes;
    EXPECT_GE(passes, 3u);
}

TEST(Playback, OnePassSendsTheLastPacketsAsAShorterFrame) {
    std::vector<Packet> file;
    for (int i = 0; i < 10; ++i)
        file.push_back(file_packet(0x100, 3, i, 7));
    for (const int wire_size : {188, 204}) {
        StreamerSettings settings = Playback::one_per_frame();
        settings.ts_per_frame = 7;
        settings.wire_packet_size = wire_size;
        Playback playback(joined(file), settings);
        ASSERT_EQ(playback.play(), 0);
        OracleOptions oracle;
        oracle.wire_packet_size = static_cast<size_t>(wire_size);
        const auto frames = expected_frames(expected_packets(joined(file), oracle), 7);
        // Ten packets make frames of 7 and 3. The PID is marked in place, so no inserted packet
        // shifts this split.
        ASSERT_EQ(frames.size(), 2u);
        ASSERT_EQ(frames[1].size(), 3u * static_cast<size_t>(wire_size));
        ASSERT_EQ(playback.io.sent.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            // Packets start behind the 12-byte RTP header. Its byte 3 is the low byte of the
            // sequence number, and the cast below lets 0 follow 255.
            const auto &sent = playback.io.sent[i].bytes;
            EXPECT_EQ(Packet(sent.begin() + 12, sent.end()), frames[i]) << wire_size;
        }
        // Its RTP number follows; it is paced as any frame.
        EXPECT_EQ(playback.io.sent[1].bytes[3],
                  static_cast<uint8_t>(playback.io.sent[0].bytes[3] + 1));
        EXPECT_EQ(playback.io.deadlines.size(), 2u);
    }
}

// A shorter last frame counts in FEC with its own length, padded with zeros:
// none of the bytes of the frame before it may leak into the XOR.
TEST(Playback, ShorterLastFrameIsProtectedPaddedWithZeros) {
    std::vector<Packet> file;
    for (int i = 0; i < 10; ++i)
        file.push_back(file_packet(0x100, 3, i, 7));
    StreamerSettings settings = Playback::one_per_frame();
    settings.ts_per_frame = 7;
    // Two columns mean two frames per row, so the 7-packet and the 3-packet frame complete one
    // row; a column would need four rows.
    settings.fec_columns = 2;
    settings.fec_rows = 4;
    // Any number works as a socket on the fake network, provided sent_on is asked for the same
    // one.
    settings.row_fec_socket = 22;
    Playback playback(joined(file), settings);
    auto fec = std::make_unique<FecState>();
    init_fec_state(*fec, 0, 0);
    // The path inside Playback has no FEC state, so this test builds its own over the same
    // settings, assembler and network.
    const FramePath path{playback.settings, playback.assembler, fec.get(), playback.io};
    testing::internal::CaptureStdout();
    ASSERT_EQ(play_file(path, playback.handle, PERIOD), 0);
    testing::internal::GetCapturedStdout();

    const auto rows = playback.io.sent_on(22);
    ASSERT_EQ(rows.size(), 1u);
    const auto frames = expected_frames(expected_packets(joined(file), {}), 7);
    ASSERT_EQ(frames.size(), 2u);
    // XOR with zero changes nothing, so beyond the 564 bytes of the short frame the parity must
    // equal the first frame.
    Packet parity = frames[0];
    for (size_t i = 0; i < frames[1].size(); ++i)
        parity[i] ^= frames[1][i];
    // Behind the 12-byte RTP header comes a 16-byte FEC header, so the parity starts at byte 28.
    EXPECT_EQ(Packet(rows[0].bytes.begin() + 28, rows[0].bytes.end()), parity);
    // The length recovery field holds the XOR of the protected payload lengths, high byte first: 7
    // * 188 = 1316 and 3 * 188 = 564 give 1808.
    const unsigned length_recovery = (rows[0].bytes[14] << 8) | rows[0].bytes[15];
    EXPECT_EQ(length_recovery, 1316u ^ 564u);
}

TEST(Playback, PassEndsAtAPacketWithoutSyncByteOrAShortPiece) {
    const Packet good = file_packet(0x100, 3, 0, 7);
    Packet bad = file_packet(0x100, 3, 1, 7);
    bad[0] = 0x48;
    // Reading stops at the bad packet, so the good one behind it is not sent. A short piece at the
    // end is dropped without a message. Both passes have sent one packet, so the result is still
    // 0.
    const struct {
        std::vector<uint8_t> file;
        size_t packets;
        std::string err;
    } cases[] = {
        {joined({good, bad, good}), 1, "File test.ts contains TS packets without TS sync byte\n"},
        {joined({good, Packet(good.begin(), good.begin() + 187)}), 1, ""},
    };
    for (const auto &c : cases) {
        Playback playback(c.file);
        ASSERT_EQ(playback.play(), 0);
        EXPECT_EQ(playback.packets().size(), c.packets);
        EXPECT_EQ(playback.err, c.err);
    }
}

// A pass that finds nothing to send is a failure, with or without looping:
// looping over it would spin without a single pause.
TEST(Playback, PassWithoutAnyPacketFails) {
    Packet bad = file_packet(0x100, 3, 1, 7);
    bad[0] = 0x48;
    // The second file has sync bytes throughout but is one byte short of a packet. The third has a
    // good second packet, yet the bad first one ends the pass before it is reached.
    const struct {
        std::vector<uint8_t> file;
        std::string err;
    } cases[] = {
        {{}, "Nothing to send: test.ts is empty\n"},
        {std::vector<uint8_t>(187, 0x47),
         "Nothing to send: test.ts holds no whole TS packet of 188 bytes\n"},
        {joined({bad, file_packet(0x100, 3, 2, 7)}),
         "File test.ts contains TS packets without TS sync byte\n"
         "Nothing to send: test.ts is not a TS file (no sync byte 0x47 at its start)\n"},
    };
    for (const auto &c : cases) {
        // The message is expected once in both modes, so the looping run must also stop after its
        // first pass.
        for (const int loop : {0, 1}) {
            StreamerSettings settings = Playback::one_per_frame();
            settings.loop_playback = loop;
            Playback playback(c.file, settings);
            EXPECT_EQ(playback.play(), 1);
            EXPECT_EQ(playback.io.sent.size(), 0u);
            EXPECT_EQ(playback.err, c.err) << "loop " << loop;
        }
    }
}

TEST(Playback, WirePacketSizeDiffersFromFilePacketSize) {
    // Reading has to step by the file size and sending by the wire size. Reading a 204-byte file
    // in steps of 188 would land 16 bytes before the second sync byte.
    const struct { int file_size, wire_size; } cases[] = {{188, 204}, {204, 188}, {204, 204}};
    for (const auto &c : cases) {
        TsGeneratorConfig config;
        config.packet_count = 30;
        config.packet_size = static_cast<size_t>(c.file_size);
        const std::vector<uint8_t> file = generate_ts(config);
        StreamerSettings settings = Playback::one_per_frame();
        settings.file_packet_size = c.file_size;
        settings.wire_packet_size = c.wire_size;
        Playback playback(file, settings);
        ASSERT_EQ(playback.play(), 0);
        OracleOptions oracle;
        oracle.file_packet_size = static_cast<size_t>(c.file_size);
        oracle.wire_packet_size = static_cast<size_t>(c.wire_size);
        EXPECT_EQ(playback.packets(), expected_packets(file, oracle)) << c.file_size;
    }
}

TEST(Playback, DropWarningEveryPass) {
    StreamerSettings settings = Playback::one_per_frame();
    // One percent of 2^31, cut to a whole number; the warning turns it back into 1.00 %.
    settings.drop_threshold = 21474836;
    settings.loop_playback = 1;
    Playback playback(file_packet(0x100, 3, 0, 7), settings);
    // The file holds one packet, so each pass has one frame and one pause. Two pauses succeed and
    // the third fails, which gives the three banners expected below.
    playback.io.sleeps_before_failure = 2;
    playback.io.sleep_error = EINVAL;
    ASSERT_EQ(playback.play(), 1);
    const std::string pass = "Playing file \"test.ts\" bw 10.00 (stuffing bw 0.00) with "
                             "discontinuity indicator (bwdelay = 1000)\n"
                             "Warning: Dropping 1.00 % of frames\n";
    EXPECT_EQ(playback.out, pass + pass + pass);
}
