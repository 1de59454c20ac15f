// tsfeed's offload under the board simulator, fed media with losses and the
// row and column FEC that repairs them, from a sender written here.
#include "board.h"
#include "process.h"
#include "temp_dir.h"
#include "udp.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// Frames of 7 or 5 TS packets, so that rows and columns mix lengths.
Bytes frame(int index) {
    const size_t packets = index % 3 == 2 ? 5 : 7;
    Bytes data(packets * 188);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = i % 188 == 0 ? 0x47 : static_cast<uint8_t>(index * 7 + i * 13);
    return data;
}

// A FEC packet over `covered` (payloads with sequence numbers from `sn_base`,
// `offset` apart): the XOR of the zero-padded payloads, of their lengths and
// of their payload types (33), behind the RTP and FEC headers.
Bytes fec_packet(uint16_t sn_base, uint8_t offset, const std::vector<Bytes> &covered) {
    size_t longest = 0;
    uint16_t length_recovery = 0;
    uint8_t pt_recovery = 0;
    for (const Bytes &p : covered) {
        longest = std::max(longest, p.size());
        length_recovery ^= static_cast<uint16_t>(p.size());
        pt_recovery ^= 33;
    }
    Bytes d = {0x80,
               96,
               0,
               0,
               0,
               0,
               0,
               0,
               0x0A,
               0x0B,
               0x0C,
               0x0D,
               static_cast<uint8_t>(sn_base >> 8),
               static_cast<uint8_t>(sn_base),
               static_cast<uint8_t>(length_recovery >> 8),
               static_cast<uint8_t>(length_recovery),
               pt_recovery,
               0,
               0,
               0,
               0,
               0,
               0,
               0,
               static_cast<uint8_t>(offset == 1 ? 0x40 : 0),
               offset,
               static_cast<uint8_t>(covered.size()),
               0};
    const size_t header = d.size();
    d.resize(header + longest);
    for (const Bytes &p : covered)
        for (size_t i = 0; i < p.size(); ++i)
            d[header + i] ^= p[i];
    return d;
}

std::string text(const Bytes &data) {
    return std::string(data.begin(), data.end());
}

} // namespace

class TsfeedFecRepair : public BoardTest {};

// L = 4 columns, D = 5 rows, skew 1 (column i starts at row i), 12 rows from
// sequence number 65520 (row 4 starts at 0). Lost frames, by row and column:
//
//          col 0  col 1  col 2  col 3
//   row 1:    .     X      .      .     5: its row
//   row 6:    X     X      X      X     24..27: the columns, blocks of rows
//                                       5-9, 6-10, 2-6 and 3-7
//   row 10:   .     X      .      .     41: its row; only then can column 1
//                                       (rows 6-10) rebuild 25
TEST_F(TsfeedFecRepair, OffloadRebuildsLostFramesFromRowAndColumnFec) {
    UdpSender sender;
    const uint16_t port = free_udp_port();
    const int columns = 4, rows = 5, skew = 1, frames = 48;
    const uint16_t first = 65520;
    const std::vector<int> lost = {5, 24, 25, 26, 27, 41};
    Process tsfeed(under_boardsim(board.dir(), {},
                                  {TSFEED_PATH, "-h", "1", "-F", "2", "-r", std::to_string(port)}));
    ASSERT_TRUE(tsfeed.wait_for_output(std::string(21, '\b'), 5s)); // sockets handed over

    sender.send(static_cast<uint16_t>(port + 2), Bytes(10, 0x80)); // no FEC header
    std::string expected;
    for (int f = 0; f < frames; ++f) {
        const uint16_t sequence = static_cast<uint16_t>(first + f);
        if (std::find(lost.begin(), lost.end(), f) == lost.end())
            sender.send(port, rtp_packet(sequence, frame(f)));
        expected += text(frame(f));
        const int row = f / columns, column = f % columns;
        if (column == columns - 1) {
            std::vector<Bytes> covered;
            for (int c = 0; c < columns; ++c)
                covered.push_back(frame(row * columns + c));
            sender.send(static_cast<uint16_t>(port + 4),
                        fec_packet(static_cast<uint16_t>(sequence - (columns - 1)), 1, covered));
        }
        const int block_row = row - column * skew;
        if (block_row >= 0 && block_row % rows == rows - 1) {
            std::vector<Bytes> covered;
            for (int r = row - (rows - 1); r <= row; ++r)
                covered.push_back(frame(r * columns + column));
            const int base = (row - (rows - 1)) * columns + column;
            sender.send(static_cast<uint16_t>(port + 2),
                        fec_packet(static_cast<uint16_t>(first + base), columns, covered));
        }
    }

    ASSERT_TRUE(tsfeed.wait_for_output("\nAV-Data Packets recovered = 6\n", 10s));
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(board.capture(), expected);
    for (const std::string line :
         {"\nFEC column = 4\n", "\nFEC row = 5\n", "\nAV-Data Packets dropped = 6\n",
          "\nAV-Data Packets lost = 0\n", "\nFEC1 Bad FEC header = 1\n",
          "\nFEC1 Bad FEC Offset (L) = 0\n", "\nFEC2 Bad FEC Col (L) = 0\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line;
}

namespace {

// Whether process `pid` is stopped (state T in its stat line).
bool is_stopped(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
}

} // namespace

// A driver that stalls finds a backlog on all three sockets. Taken in the
// order they were sent, the column FEC that rebuilds two losses of one row
// is used before the 180 later frames could push those gaps out of the
// buffer (which holds about 90 frames behind a gap for a 10 x 5 matrix).
TEST_F(TsfeedFecRepair, BacklogAfterAStallIsRepairedInSendingOrder) {
    UdpSender sender;
    const uint16_t port = free_udp_port();
    const int columns = 10, rows = 5, frames = 4 * columns * rows;
    const std::vector<int> lost = {3, 7}; // row 0 of the first matrix
    Process tsfeed(under_boardsim(board.dir(), {},
                                  {TSFEED_PATH, "-h", "1", "-F", "2", "-r", std::to_string(port)}));
    ASSERT_TRUE(tsfeed.wait_for_output(std::string(21, '\b'), 5s)); // sockets handed over
    tsfeed.signal(SIGSTOP);
    for (int i = 0; i < 500 && !is_stopped(tsfeed.pid()); ++i)
        usleep(10000);
    ASSERT_TRUE(is_stopped(tsfeed.pid()));

    std::string expected;
    for (int f = 0; f < frames; ++f) {
        const auto sequence = static_cast<uint16_t>(1000 + f);
        if (std::find(lost.begin(), lost.end(), f) == lost.end())
            sender.send(port, rtp_packet(sequence, frame(f)));
        expected += text(frame(f));
        const int row = f / columns, column = f % columns;
        if (column == columns - 1) {
            std::vector<Bytes> covered;
            for (int c = 0; c < columns; ++c)
                covered.push_back(frame(row * columns + c));
            sender.send(static_cast<uint16_t>(port + 4),
                        fec_packet(static_cast<uint16_t>(sequence - (columns - 1)), 1, covered));
        }
        if (row % rows == rows - 1) {
            std::vector<Bytes> covered;
            for (int r = row - (rows - 1); r <= row; ++r)
                covered.push_back(frame(r * columns + column));
            const int base = (row - (rows - 1)) * columns + column;
            sender.send(static_cast<uint16_t>(port + 2),
                        fec_packet(static_cast<uint16_t>(1000 + base), columns, covered));
        }
    }
    tsfeed.signal(SIGCONT);

    ASSERT_TRUE(tsfeed.wait_for_output("\nAV-Data Packets recovered = 2\n", 10s));
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("\nAV-Data Packets lost = 0\n"), std::string::npos);
    EXPECT_EQ(board.capture(), expected);
}
