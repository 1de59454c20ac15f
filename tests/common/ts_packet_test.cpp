// The TS packet accessors against packets written out byte by byte: the
// header fields, the adaptation field at its edges (length 0 and 183), the
// PCR up to the wrap of its 33-bit base, the PES header's PTS, and the check
// of whole packets that may be written to the device.
#include "ts_packet.h"

#include <array>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Packet = std::array<uint8_t, TS_PACKET_SIZE>;

// A packet of 0xFF bytes behind the given first bytes.
Packet packet_of(std::initializer_list<uint8_t> head) {
    // The 0xFF filler makes bytes outside the head read as all ones, so an accessor that looks at
    // a wrong byte, or a setter that leaves old bits standing, gives a visibly different result.
    Packet packet;
    packet.fill(0xFF);
    // Nothing checks this index against the array: the head may hold 188 bytes at most.
    size_t at = 0;
    for (const uint8_t byte : head)
        packet[at++] = byte;
    return packet;
}

} // namespace

TEST(TsPacketHeader, ReadsEveryFieldOfTheFourBytes) {
    struct Row {
        std::array<uint8_t, 4> bytes;
        bool error, unit_start;
        int pid, scrambling, control, counter;
    };
    // In the second row 0xA1 is 1010 0001: error set, unit start clear, the priority bit set, and
    // that bit must not leak into PID 0x0100. Its last byte 0xF3 splits into scrambling 3, control
    // 3 and counter 3.
    const Row rows[] = {
        {{0x47, 0x5F, 0xFF, 0x1A}, false, true, 0x1FFF, 0, 1, 0xA},
        {{0x47, 0xA1, 0x00, 0xF3}, true, false, 0x0100, 3, 3, 3},
        {{0x47, 0x00, 0x00, 0x20}, false, false, 0x0000, 0, 2, 0},
        {{0x47, 0x1E, 0xDC, 0x4F}, false, false, 0x1EDC, 1, 0, 0xF},
    };
    for (const Row &row : rows) {
        const Packet packet = packet_of({row.bytes[0], row.bytes[1], row.bytes[2], row.bytes[3]});
        // The rows have no label, so the PID, different in each, tells which one failed; it is
        // printed in decimal, 0x1EDC as 7900.
        SCOPED_TRACE(row.pid);
        EXPECT_TRUE(ts_has_sync(packet.data()));
        EXPECT_EQ(ts_transport_error(packet.data()), row.error);
        EXPECT_EQ(ts_payload_unit_start(packet.data()), row.unit_start);
        EXPECT_EQ(ts_pid(packet.data()), row.pid);
        EXPECT_EQ(ts_scrambling(packet.data()), row.scrambling);
        EXPECT_EQ(ts_adaptation_field_control(packet.data()), row.control);
        // Both expectations come from the control value: bit 2 means an adaptation field, bit 1 a
        // payload, so 3 has both and the reserved 0 neither.
        EXPECT_EQ(ts_has_adaptation(packet.data()), (row.control & 2) != 0);
        EXPECT_EQ(ts_has_payload(packet.data()), (row.control & 1) != 0);
        EXPECT_EQ(ts_continuity_counter(packet.data()), row.counter);
    }
    EXPECT_FALSE(ts_has_sync(packet_of({0x48, 0x00, 0x00, 0x10}).data()));
}

TEST(TsPacketHeader, WritesTheHeaderAndTheUnitStart) {
    // Starting from all ones shows that the setter replaces the header whole: byte 1 must come out
    // as 0x1F, with the error, unit start and priority bits cleared.
    Packet packet = packet_of({});
    ts_set_header(packet.data(), TS_PID_NULL, TS_AFC_PAYLOAD, 0xA);
    EXPECT_EQ((std::vector<uint8_t>{packet[0], packet[1], packet[2], packet[3]}),
              (std::vector<uint8_t>{0x47, 0x1F, 0xFF, 0x1A}));
    // A counter beyond four bits keeps its low bits; the PID its low 13.
    ts_set_header(packet.data(), 0x2100, TS_AFC_BOTH, 0x13);
    EXPECT_EQ((std::vector<uint8_t>{packet[0], packet[1], packet[2], packet[3]}),
              (std::vector<uint8_t>{0x47, 0x01, 0x00, 0x33}));
    // Builds on the header just written: 0x01 | 0x40 gives 0x41, and the PID bits in the same byte
    // must survive.
    ts_set_payload_unit_start(packet.data());
    EXPECT_EQ(packet[1], 0x41);
    EXPECT_TRUE(ts_payload_unit_start(packet.data()));
    EXPECT_EQ(ts_pid(packet.data()), 0x100);
}

TEST(TsAdaptationField, EdgesOfItsLength) {
    struct Row {
        const char *what;
        uint8_t control_byte; // byte 3, counter 0
        uint8_t length;       // byte 4
        uint8_t flags;        // byte 5
        int adaptation_length;
        bool has_flags, discontinuity, random_access, has_pcr;
        int payload_offset, payload_length;
    };
    // The payload starts at 4 without an adaptation field, else at 5 + length, and runs to byte
    // 188: length 7 gives offset 12 and 176 bytes. A PCR needs length 7, one byte of flags and six
    // of PCR, so at 6 its flag is ignored. At 184 the field overruns the packet: the offset
    // becomes 189, the payload length stays 0 instead of going negative, and the flags count as
    // absent.
    const Row rows[] = {
        {"payload only", 0x10, 0x90, 0xD0, 0, false, false, false, false, 4, 184},
        {"reserved control", 0x00, 0x90, 0xD0, 0, false, false, false, false, 4, 0},
        {"length 0: one stuffing byte, no flags", 0x30, 0, 0xD0, 0, false, false, false, false, 5,
         183},
        {"length 1: the flags alone", 0x30, 1, 0x80, 1, true, true, false, false, 6, 182},
        {"PCR flag without room for it", 0x30, 6, 0x50, 6, true, false, true, false, 11, 177},
        {"room for the PCR", 0x30, 7, 0x10, 7, true, false, false, true, 12, 176},
        {"183 without payload", 0x20, 183, 0x90, 183, true, true, false, true, 188, 0},
        {"183 leaves no room for a payload", 0x30, 183, 0x00, 183, true, false, false, false, 188,
         0},
        {"beyond the packet", 0x30, 184, 0xD0, 184, false, false, false, false, 189, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Bytes 4 and 5 are written in every row, even where they are payload or stuffing. 0xD0
        // there has the discontinuity, random access and PCR bits set, so reading flags that do
        // not exist would show.
        const Packet packet =
            packet_of({0x47, 0x01, 0x00, row.control_byte, row.length, row.flags});
        EXPECT_EQ(ts_adaptation_length(packet.data()), row.adaptation_length);
        EXPECT_EQ(ts_has_adaptation_flags(packet.data()), row.has_flags);
        EXPECT_EQ(ts_discontinuity(packet.data()), row.discontinuity);
        EXPECT_EQ(ts_random_access(packet.data()), row.random_access);
        EXPECT_EQ(ts_has_pcr(packet.data()), row.has_pcr);
        EXPECT_EQ(ts_payload_offset(packet.data()), row.payload_offset);
        EXPECT_EQ(ts_payload_length(packet.data()), row.payload_length);
    }
}

TEST(TsAdaptationField, SetsTheDiscontinuityAlone) {
    // Length 7 leaves room for the PCR, so its flag 0x10 must still count after 0x80 is added
    // beside it.
    Packet packet = packet_of({0x47, 0x01, 0x00, 0x30, 7, 0x10});
    ts_set_discontinuity(packet.data());
    EXPECT_EQ(packet[5], 0x90);
    EXPECT_TRUE(ts_discontinuity(packet.data()));
    EXPECT_TRUE(ts_has_pcr(packet.data()));
}

TEST(TsPcr, BaseAndExtensionUpToTheWrap) {
    struct Row {
        const char *what;
        std::array<uint8_t, 6> field; // bytes 6 to 11, reserved bits set
        int64_t ticks;
    };
    // Ticks are base * 300 + extension. Byte 10 holds the base's lowest bit, six reserved bits and
    // the extension's top bit, so 0xFE there is base 1, or 300 ticks. In the last row the
    // extension is 256 + 0x2B = 299, and one more tick would carry into a base that is already
    // full.
    const Row rows[] = {
        {"zero", {0x00, 0x00, 0x00, 0x00, 0x7E, 0x00}, 0},
        {"one tick of the extension", {0x00, 0x00, 0x00, 0x00, 0x7E, 0x01}, 1},
        {"the extension's ninth bit", {0x00, 0x00, 0x00, 0x00, 0x7F, 0x00}, 256},
        {"the base's lowest bit", {0x00, 0x00, 0x00, 0x00, 0xFE, 0x00}, 300},
        {"base 2^25", {0x01, 0x00, 0x00, 0x00, 0x7E, 0x00}, 10066329600},
        {"base 2^32, its top bit", {0x80, 0x00, 0x00, 0x00, 0x7E, 0x00}, 1288490188800},
        {"the last tick before the wrap", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x2B}, 2576980377599},
    };
    // 2^33 * 300, one more than the last row's ticks.
    EXPECT_EQ(PCR_WRAP, 2576980377600);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Packet packet = packet_of({0x47, 0x01, 0x00, 0x20, 183, 0x10});
        for (size_t i = 0; i < row.field.size(); ++i)
            packet[6 + i] = row.field[i];
        ASSERT_TRUE(ts_has_pcr(packet.data()));
        EXPECT_EQ(ts_pcr(packet.data()), row.ticks);
        // The PCR bytes start as 0xFF here, so comparing whole packets proves that the setter
        // clears the zero bits, sets the reserved ones and touches nothing else.
        Packet written = packet_of({0x47, 0x01, 0x00, 0x20, 183, 0x10});
        ts_set_pcr(written.data(), row.ticks);
        EXPECT_EQ(written, packet);
    }
}

TEST(PesPts, ReadsThePtsOfAPesHeader) {
    struct Row {
        const char *what;
        std::vector<uint8_t> header;
        int64_t pts; // -1: none
    };
    // The 33 bits lie in five bytes as 3, 8, 7, 8 and 7 bits with marker bits between. For ten
    // seconds, 0x37 >> 1 = 27 gives 27 * 32768 = 884736, 0x77 gives 119 * 128 = 15232 and 0x41 >>
    // 1 = 32, together 900000 at 90 kHz.
    const Row rows[] = {
        {"zero", {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0x00, 0x01, 0x00, 0x01}, 0},
        {"ten seconds", {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0x00, 0x37, 0x77, 0x41}, 900000},
        {"bit 32", {0, 0, 1, 0xC0, 0, 0, 0x84, 0xC0, 10, 0x39, 0x00, 0x01, 0x00, 0x01}, 4294967296},
        {"the last value before the wrap",
         {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x2F, 0xFF, 0xFF, 0xFF, 0xFF},
         8589934591},
        {"no PTS flag", {0, 0, 1, 0xE0, 0, 0, 0x80, 0x00, 0, 0x21, 0x00, 0x01, 0x00, 0x01}, -1},
        {"padding has no header", {0, 0, 1, 0xBE, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1}, -1},
        {"MPEG-1 marker bits", {0, 0, 1, 0xE0, 0, 0, 0x40, 0x80, 5, 0x21, 0, 1, 0, 1}, -1},
        {"no start code", {0, 1, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1}, -1},
        {"cut short", {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0}, -1},
    };
    EXPECT_EQ(PTS_WRAP, 8589934592);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The length passed is the vector's exact size, so the 13 bytes of the short row end just
        // before the PTS's last byte.
        EXPECT_EQ(pes_pts(row.header.data(), static_cast<int>(row.header.size())), row.pts);
    }
}

TEST(TsWholePackets, OnlyWholeSyncedPacketsOfAKnownSize) {
    // Synced every 204 bytes: as 188-byte packets only the first is.
    std::vector<uint8_t> three(3 * TS_PACKET_SIZE_RS, 0x00);
    for (size_t at = 0; at < three.size(); at += TS_PACKET_SIZE_RS)
        three[at] = TS_SYNC_BYTE;
    struct Row {
        const char *what;
        size_t length, packet_size;
        bool whole;
    };
    // The 200-byte row is a whole multiple and starts with a sync byte, so only its size can
    // reject it. With two of 188, the second sync is looked for at 188, where the buffer holds
    // 0x00; the next one stands at 204.
    const Row rows[] = {
        {"three of 204", 3 * 204, 204, true},
        {"one of 188", 188, 188, true},
        {"nothing", 0, 188, false},
        {"a packet and a piece", 188 + 100, 188, false},
        {"a size that is no packet size", 200, 200, false},
        {"the second packet of 188 has no sync", 2 * 188, 188, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ts_whole_packets(three.data(), row.length, row.packet_size), row.whole);
    }
    EXPECT_TRUE(ts_packet_size_valid(188));
    EXPECT_TRUE(ts_packet_size_valid(204));
    EXPECT_FALSE(ts_packet_size_valid(187));
}
