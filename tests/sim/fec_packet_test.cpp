// The FEC packets as the simulated driver takes them: the header read field by
// field, the checks each packet must pass, and the matrix learnt from them.
#include "fec_test_matrix.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace fec_test;

// Checks how FEC packets are read and judged: the accessors on a bare 16-byte header, the verdict
// of on_fec on whole datagrams, and the matrix shape learnt from those that pass. The datagrams
// are built from FecFields by fec_datagram and then bent in one respect per case. The last test
// keeps one Receiver throughout, so each verdict there depends on the packets before it.
TEST(FecPacket, AccessorsReadEachFieldOfTheHeader) {
    // Fields of several bytes are big-endian: FF FE is 65534 and 05 24 is 5 x 256 + 36 = 1316.
    // 0xA1 is the E bit followed by the seven bits of 33.
    const uint8_t h[16] = {0xFF, 0xFE, 0x05, 0x24, 0xA1, 0x01, 0x02, 0x03,
                           0x12, 0x34, 0x56, 0x78, 0xEB, 0x0A, 0x05, 0x7F};
    EXPECT_EQ(boardsim::fec_sn_base(h), 65534);
    EXPECT_EQ(boardsim::fec_length_recovery(h), 1316);
    EXPECT_TRUE(boardsim::fec_e_bit(h));
    EXPECT_EQ(boardsim::fec_pt_recovery(h), 33);
    EXPECT_EQ(boardsim::fec_mask(h), 0x010203u);
    EXPECT_EQ(boardsim::fec_ts_recovery(h), 0x12345678u);
    EXPECT_TRUE(boardsim::fec_n_bit(h)); // 0xEB = 1 1 101 011
    EXPECT_TRUE(boardsim::fec_d_bit(h));
    EXPECT_EQ(boardsim::fec_type(h), 5);
    EXPECT_EQ(boardsim::fec_index(h), 3);
    EXPECT_EQ(boardsim::fec_offset(h), 10);
    EXPECT_EQ(boardsim::fec_na(h), 5);
    EXPECT_EQ(boardsim::fec_sn_base_ext(h), 0x7F);
}

TEST(FecChecks, ChecksEachFecPacket) {
    // Starts from a usable packet, lets the caller change its fields and only then turns it into
    // bytes.
    const auto with = [](auto change) {
        FecFields f;
        f.sn_base = 10;
        f.payload = {0x47};
        change(f);
        return fec_datagram(f);
    };
    // Serves the column cases as well, because the kind is handed to on_fec apart from the
    // datagram. For a column, offset is the number of columns and na the number of rows.
    const auto row = [&](uint8_t offset, uint8_t na, bool d) {
        return with([&](FecFields &f) { f.offset = offset, f.na = na, f.d_bit = d; });
    };
    Bytes short_header = row(1, 5, true);
    // 12 bytes of RTP header and 16 of FEC header make 28: 27 cuts off the last header byte, and
    // 28 leaves a whole header with nothing behind it.
    short_header.resize(27);
    Bytes no_payload = row(1, 5, true);
    no_payload.resize(28);
    // Overwrites one byte of a good row. FEC header byte n sits at 12 + n, so 24 is the byte with
    // the flags: 0x40 is the D bit alone, 0xC0 adds the N bit, 0x48 sets type 1 and 0x41 index 1.
    const auto changed = [&](size_t at, uint8_t value) {
        Bytes d = row(1, 5, true);
        d[at] = value;
        return d;
    };
    struct Case {
        const char *what;
        FecKind kind;
        Bytes datagram;
        FecVerdict verdict;
    };
    // Each size case breaks one limit only: 4 x 21 = 84 stays within 100 but has too many rows,
    // and 11 x 10 = 110 is over 100 though both numbers are within 20. The D bit goes with Offset
    // 1, in a column as in a row.
    const Case cases[] = {
        {"a row of 5", FecKind::row, row(1, 5, true), FecVerdict::ok},
        {"a column of 5 x 4", FecKind::column, row(5, 4, false), FecVerdict::ok},
        {"a column of 1 x 4 carries the D bit", FecKind::column, row(1, 4, true), FecVerdict::ok},
        {"shorter than the headers", FecKind::row, short_header, FecVerdict::bad_header},
        {"no FEC payload", FecKind::row, no_payload, FecVerdict::bad_header},
        {"RTP version 1", FecKind::row, changed(0, 0x40), FecVerdict::bad_header},
        {"payload type 97", FecKind::row, changed(1, 97), FecVerdict::bad_header},
        {"a mask", FecKind::row, changed(19, 1), FecVerdict::bad_header},
        {"the N bit", FecKind::row, changed(24, 0xC0), FecVerdict::bad_header},
        {"type 1 (not XOR)", FecKind::row, changed(24, 0x48), FecVerdict::bad_header},
        {"index 1", FecKind::row, changed(24, 0x41), FecVerdict::bad_header},
        {"Offset 0", FecKind::row, changed(25, 0), FecVerdict::bad_header},
        {"NA 0", FecKind::row, changed(26, 0), FecVerdict::bad_header},
        {"SNBase extension bits", FecKind::row, changed(27, 1), FecVerdict::bad_header},
        {"a row without the D bit", FecKind::row, row(1, 5, false), FecVerdict::bad_row},
        {"a column of Offset 5 with the D bit", FecKind::column, row(5, 4, true),
         FecVerdict::bad_row},
        {"a column of Offset 1 without the D bit", FecKind::column, row(1, 4, false),
         FecVerdict::bad_row},
        {"a column of 21 rows", FecKind::column, row(4, 21, false), FecVerdict::bad_row},
        {"a column of 11 x 10 > 100", FecKind::column, row(11, 10, false), FecVerdict::bad_row},
        {"a row of 21 columns", FecKind::row, row(1, 21, true), FecVerdict::bad_col},
        {"a row of Offset 2", FecKind::row, row(2, 5, true), FecVerdict::bad_offset},
        {"a column of Offset 21", FecKind::column, row(21, 4, false), FecVerdict::bad_offset},
    };
    for (const Case &c : cases) {
        // A new receiver for each case, so that its shape is still empty and any shape seen
        // afterwards was learnt from this packet.
        Receiver r;
        EXPECT_EQ(r.repair.on_fec(c.kind, c.datagram.data(), c.datagram.size()), c.verdict)
            << c.what;
        // Only a usable packet teaches the matrix.
        EXPECT_EQ(r.repair.shape() != FecShape{}, c.verdict == FecVerdict::ok) << c.what;
    }
}

TEST(FecChecks, LearnsTheMatrixAndCountsStreamsThatDisagree) {
    Receiver r;
    const auto packet = [](uint16_t sn_base, uint8_t offset, uint8_t na) {
        FecFields f;
        f.sn_base = sn_base;
        f.offset = offset;
        f.na = na;
        // Follows the rule checked above: Offset 1 needs the D bit, and a larger Offset must not
        // have it.
        f.d_bit = offset == 1;
        f.length_recovery = 1;
        f.payload = {0x00};
        return f;
    };
    EXPECT_EQ(r.fec(FecKind::row, packet(0, 1, 5)), FecVerdict::ok);
    // A row tells only the number of columns; the rows stay 0 until a column packet comes.
    EXPECT_EQ(r.repair.shape(), (FecShape{5, 0}));
    EXPECT_EQ(r.fec(FecKind::column, packet(0, 5, 4)), FecVerdict::ok);
    EXPECT_EQ(r.repair.shape(), (FecShape{5, 4}));
    // The sender changes to 4 x 4: each stream disagrees once with the other.
    EXPECT_EQ(r.fec(FecKind::column, packet(20, 4, 4)), FecVerdict::bad_offset);
    // The new shape is taken over together with the complaint, which is why the row of 4 that
    // follows is accepted.
    EXPECT_EQ(r.repair.shape(), (FecShape{4, 4}));
    EXPECT_EQ(r.fec(FecKind::row, packet(20, 1, 4)), FecVerdict::ok);
    EXPECT_EQ(r.fec(FecKind::row, packet(24, 1, 5)), FecVerdict::bad_col);
    // The row of 5 replaces the columns only; the 4 rows learnt from the column packet remain.
    EXPECT_EQ(r.repair.shape(), (FecShape{5, 4}));

    // A packet that disagrees is still used: what it protects is its own.
    //   seq 30: 01, seq 31: lost (0x02), seq 32: 04; row XOR 07.
    r.packet(30, {0x01});
    r.packet(32, {0x04});
    // A row of 3 covers seq 30 to 32. The lost byte is 07 ^ 01 ^ 04 = 02, and its length is 1 ^ 1
    // ^ 1 = 1 from the length_recovery of 1.
    FecFields row = packet(30, 1, 3);
    row.payload = {0x07};
    EXPECT_EQ(r.fec(FecKind::row, row), FecVerdict::bad_col);
    EXPECT_EQ(r.media.counters().recovered, 1u);
    EXPECT_EQ(r.recorder.delivered.back(), Bytes{0x04});
    // The rebuilt packet comes out ahead of seq 32, although 32 arrived before the repair, so the
    // order of the stream is kept.
    EXPECT_EQ(r.recorder.delivered[r.recorder.delivered.size() - 2], Bytes{0x02});
}
