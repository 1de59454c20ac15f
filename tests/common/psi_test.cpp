// The PSI section accessors against a PAT and a PMT written out byte by byte
// (their CRC_32 computed apart from the code under test), the CRC-32's check
// value, where a section starts in a packet, and the damage each check finds.
#include "psi.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

// Transport stream 1, version 0, current; program 0 names the network PID
// 0x0010, program 1 has its PMT on 0x1000.
const std::vector<uint8_t> PAT = {
    0x00, 0xB0, 0x11,             // table_id, long form, section_length 17
    0x00, 0x01, 0xC1, 0x00, 0x00, // transport_stream_id 1, version 0, current, 0 of 0
    0x00, 0x00, 0xE0, 0x10,       // program 0: network PID 0x0010
    0x00, 0x01, 0xF0, 0x00,       // program 1: PMT PID 0x1000
    0x5C, 0xEE, 0x3E, 0x59,       // CRC_32
};

// Program 1, version 0: PCR on 0x0100, a 5-byte program descriptor, H.264 on
// 0x0101 and AAC on 0x0102 with a language descriptor.
const std::vector<uint8_t> PMT = {
    0x02, 0xB0, 0x22,                   // table_id, long form, section_length 34
    0x00, 0x01, 0xC1, 0x00, 0x00,       // program_number 1, version 0, current, 0 of 0
    0xE1, 0x00, 0xF0, 0x05,             // PCR_PID 0x0100, program_info_length 5
    0x0E, 0x03, 0xC0, 0x1F, 0x40,       // maximum bitrate descriptor
    0x1B, 0xE1, 0x01, 0xF0, 0x00,       // H.264 on 0x0101
    0x0F, 0xE1, 0x02, 0xF0, 0x06,       // AAC on 0x0102, ES_info_length 6
    0x0A, 0x04, 0x65, 0x6E, 0x67, 0x00, // language "eng"
    0x9F, 0x06, 0xC0, 0xFF,             // CRC_32
};

std::vector<std::pair<int, int>> streams_of(const std::vector<uint8_t> &pmt, bool &whole) {
    std::vector<std::pair<int, int>> streams;
    whole = pmt_for_each_stream(pmt.data(),
                                [&](int type, int pid) { streams.emplace_back(type, pid); });
    return streams;
}

} // namespace

TEST(MpegCrc32, CheckValueAndWholeSections) {
    const char *check = "123456789";
    EXPECT_EQ(mpeg_crc32(reinterpret_cast<const uint8_t *>(check), strlen(check)), 0x0376E6E7u);
    EXPECT_EQ(mpeg_crc32(nullptr, 0), 0xFFFFFFFFu);
    // Over a section with its CRC_32 the remainder is 0.
    EXPECT_EQ(mpeg_crc32(PAT.data(), PAT.size()), 0u);
    EXPECT_EQ(mpeg_crc32(PMT.data(), PMT.size()), 0u);
    EXPECT_EQ(mpeg_crc32(PAT.data(), PAT.size() - 4), 0x5CEE3E59u);
}

TEST(PatSection, HeaderAndPrograms) {
    ASSERT_TRUE(psi_section_valid(PAT.data(), PAT.size()));
    EXPECT_EQ(psi_table_id(PAT.data()), TABLE_ID_PAT);
    EXPECT_TRUE(psi_long_form(PAT.data()));
    EXPECT_EQ(psi_section_length(PAT.data()), 17);
    EXPECT_EQ(psi_total_length(PAT.data()), 20);
    EXPECT_EQ(psi_table_id_extension(PAT.data()), 1);
    EXPECT_EQ(psi_version(PAT.data()), 0);
    EXPECT_TRUE(psi_current_next(PAT.data()));
    ASSERT_EQ(pat_entry_count(PAT.data()), 2);
    EXPECT_EQ(pat_program_number(PAT.data(), 0), 0);
    EXPECT_EQ(pat_pid(PAT.data(), 0), 0x0010);
    EXPECT_EQ(pat_program_number(PAT.data(), 1), 1);
    EXPECT_EQ(pat_pid(PAT.data(), 1), 0x1000);
}

TEST(PmtSection, ClockAndStreams) {
    ASSERT_TRUE(psi_section_valid(PMT.data(), PMT.size()));
    EXPECT_EQ(psi_table_id(PMT.data()), TABLE_ID_PMT);
    EXPECT_EQ(psi_table_id_extension(PMT.data()), 1);
    EXPECT_EQ(pmt_pcr_pid(PMT.data()), 0x0100);
    EXPECT_EQ(pmt_program_info_length(PMT.data()), 5);
    bool whole = false;
    const auto streams = streams_of(PMT, whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(streams, (std::vector<std::pair<int, int>>{{0x1B, 0x0101}, {0x0F, 0x0102}}));

    // An ES_info_length that runs into the CRC: the streams before it only.
    std::vector<uint8_t> overlong = PMT;
    overlong[26] = 0x07;
    EXPECT_EQ(streams_of(overlong, whole), (std::vector<std::pair<int, int>>{{0x1B, 0x0101}}));
    EXPECT_FALSE(whole);
    // A program_info_length beyond the section: no stream.
    std::vector<uint8_t> no_room = PMT;
    no_room[11] = 0x40;
    EXPECT_TRUE(streams_of(no_room, whole).empty());
    EXPECT_FALSE(whole);
}

TEST(PsiSection, EachDamageIsFound) {
    struct Row {
        const char *what;
        size_t at;     // byte changed, or past the end for none
        uint8_t value; // its new value
        size_t cut;    // bytes taken off the end of what is available
        bool fits, valid;
    };
    const Row rows[] = {
        {"as sent", 99, 0, 0, true, true},
        {"one bit of an entry", 13, 0x03, 0, true, false},
        {"one bit of the CRC", 19, 0x58, 0, true, false},
        {"the short form", 1, 0x30, 0, true, false},
        {"one byte missing", 99, 0, 1, false, false},
        {"not even the header", 99, 0, 18, false, false},
        {"too short for the long form", 2, 0x08, 0, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> section = PAT;
        if (row.at < section.size())
            section[row.at] = row.value;
        const size_t available = section.size() - row.cut;
        EXPECT_EQ(psi_section_fits(section.data(), available), row.fits);
        EXPECT_EQ(psi_section_valid(section.data(), available), row.valid);
    }
    std::vector<uint8_t> short_one = PAT;
    short_one[2] = 0x08;
    EXPECT_FALSE(psi_long_enough(short_one.data()));
    EXPECT_TRUE(psi_long_enough(PAT.data()));
}

TEST(PsiSection, WhereASectionStartsInAPacket) {
    struct Row {
        const char *what;
        uint8_t flags_and_pid_high; // byte 1
        uint8_t control;            // byte 3
        uint8_t adaptation_length;  // byte 4, when the control has one
        uint8_t pointer;
        int section_at; // -1: none starts
    };
    const Row rows[] = {
        {"right after the pointer", 0x40, 0x10, 0, 0, 5},
        {"after the end of the previous section", 0x40, 0x10, 0, 3, 8},
        {"behind an adaptation field", 0x40, 0x30, 10, 0, 16},
        {"its first byte is the packet's last", 0x40, 0x10, 0, 182, 187},
        {"the pointer leads out of the packet", 0x40, 0x10, 0, 183, -1},
        {"no unit starts", 0x00, 0x10, 0, 0, -1},
        {"no payload", 0x40, 0x20, 183, 0, -1},
        {"an adaptation field that fills the packet", 0x40, 0x30, 183, 0, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::array<uint8_t, TS_PACKET_SIZE> packet{};
        packet[0] = TS_SYNC_BYTE;
        packet[1] = row.flags_and_pid_high;
        packet[3] = row.control;
        int pointer_at = 4;
        if ((row.control & 0x20) != 0) {
            packet[4] = row.adaptation_length;
            pointer_at += 1 + row.adaptation_length;
        }
        if (pointer_at < TS_PACKET_SIZE)
            packet[static_cast<size_t>(pointer_at)] = row.pointer;
        int left = -1;
        const uint8_t *section = psi_section_in_packet(packet.data(), left);
        if (row.section_at < 0) {
            EXPECT_EQ(section, nullptr);
            continue;
        }
        EXPECT_EQ(section, packet.data() + row.section_at);
        EXPECT_EQ(left, TS_PACKET_SIZE - row.section_at);
    }
}
