// The real tsstreamer at the edges of its stream: FEC ports that wrap, 204-byte
// wire packets under FEC, a bad sync byte in a looped file, FEC rows and
// columns that span the end and the start of the file, a multicast TTL of 0,
// and a third-party analyzer on a looped capture.
#include "process.h"
#include "stream_oracle.h"
#include "streamer_run.h"
#include "temp_dir.h"
#include "ts_generator.h"
#include "udp.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using testing_support::Process;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::UdpReceiver;

namespace {

uint16_t be16(const Packet &bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The media numbering starts at the low 16 bits of the SSRC plus one.
uint16_t first_sequence_of(const Packet &media) {
    return static_cast<uint16_t>((media[8] | media[9] << 8) + 1);
}

Packet payload_of(const Packet &datagram, size_t header) {
    return Packet(datagram.begin() + static_cast<long>(header), datagram.end());
}

// Receivers on PORT, PORT + 2 and PORT + 4 (media, column FEC, row FEC).
struct FecReceivers {
    FecReceivers() {
        for (int attempt = 0; attempt < 20 && !bound(); ++attempt) {
            media = std::make_unique<UdpReceiver>();
            const auto port = media->port();
            if (port == 0 || port > 65000)
                continue;
            column = std::make_unique<UdpReceiver>(static_cast<uint16_t>(port + 2));
            row = std::make_unique<UdpReceiver>(static_cast<uint16_t>(port + 4));
        }
    }
    bool bound() const { return media && column && row && column->bound() && row->bound(); }
    std::string port() const { return std::to_string(media->port()); }
    std::unique_ptr<UdpReceiver> media, column, row;
};

// The frames (indexes into the intended stream) that one FEC packet covers.
std::vector<size_t> covered_frames(const Packet &fec, uint16_t first_sequence) {
    const size_t first = static_cast<uint16_t>(be16(fec, 12) - first_sequence);
    std::vector<size_t> frames;
    for (int i = 0; i < fec[26]; ++i)
        frames.push_back(first + static_cast<size_t>(i * fec[25]));
    return frames;
}

// Checks the payload and recovery fields of one FEC packet against the frames
// it covers; false (after a failure) when they lie beyond `frames`.
bool check_fec_packet(const Packet &fec, const std::vector<Packet> &frames,
                      uint16_t first_sequence) {
    const std::vector<size_t> covered = covered_frames(fec, first_sequence);
    if (covered.back() >= frames.size()) {
        ADD_FAILURE() << "protects frame " << covered.back() << " of " << frames.size();
        return false;
    }
    Packet xored(frames[0].size(), 0x00);
    for (const size_t frame : covered)
        for (size_t at = 0; at < xored.size(); ++at)
            xored[at] ^= frames[frame][at];
    EXPECT_EQ(fec.size(), 28 + xored.size());
    EXPECT_EQ(payload_of(fec, 28), xored);
    const bool odd = covered.size() % 2 == 1;
    EXPECT_EQ(be16(fec, 14), odd ? frames[0].size() : 0u);
    EXPECT_EQ(fec[16], odd ? 33 : 0);
    return true;
}

// Remote ports of the UDP sockets of process `pid`, in descriptor order.
std::vector<int> connected_udp_ports(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::map<int, std::string> inode_of_fd;
    if (DIR *fds = opendir((proc + "/fd").c_str())) {
        while (const dirent *entry = readdir(fds)) {
            char target[64] = {};
            const std::string link = proc + "/fd/" + entry->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                std::string(target).rfind("socket:[", 0) == 0)
                inode_of_fd[atoi(entry->d_name)] = std::string(target + 8, strlen(target) - 9);
        }
        closedir(fds);
    }
    std::map<std::string, int> port_of_inode;
    std::ifstream table(proc + "/net/udp");
    std::string line;
    std::getline(table, line); // heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, skip, inode;
        fields >> slot >> local >> remote;
        for (int i = 0; i < 6; ++i)
            fields >> skip;
        fields >> inode;
        port_of_inode[inode] = static_cast<int>(strtol(remote.substr(9).c_str(), nullptr, 16));
    }
    std::vector<int> ports;
    for (const auto &[fd, inode] : inode_of_fd)
        if (port_of_inode.count(inode) != 0)
            ports.push_back(port_of_inode[inode]);
    return ports;
}

} // namespace

// port + 2 and port + 4 are 16-bit sums: the media, column and row sockets
// are connected in that order.
TEST(TsstreamerEdges, FecPortsWrapAt16Bits) {
    const StreamFile file(20);
    const struct {
        const char *port;
        std::vector<int> connected;
    } cases[] = {{"65534", {65534, 0, 2}}, {"65532", {65532, 65534, 0}}};
    for (const auto &c : cases) {
        Process sender(streamer({"-f", file.path, "-p", c.port, "-F", "4:4", "-b", "1", "-l"}));
        ASSERT_TRUE(sender.wait_for_output("Playing file", 5s)) << c.port;
        EXPECT_EQ(connected_udp_ports(sender.pid()), c.connected) << c.port;
        sender.signal(SIGKILL);
        sender.finish(5s);
    }
}

// A failed FEC connect names the wrapped port as a signed 16-bit number. The
// failure is injected into the second (column) or third (row) connect.
TEST(TsstreamerEdges, FailedFecConnectNamesTheWrappedPort) {
    if (access("/usr/bin/strace", X_OK) != 0 ||
        testing_support::run({"/usr/bin/strace", "-qq", "-o", "/dev/null", "/bin/true"}, {}, 10s)
                .exit_status != 0)
        GTEST_SKIP() << "strace, which makes a connect fail, is missing or may not trace";
    const StreamFile file(20);
    const struct {
        const char *port;
        const char *connect;
        std::string err;
    } cases[] = {
        {"65534", "2", "connect(udp, 127.0.0.1:0) failed: Permission denied\n"},
        {"65532", "3", "connect(udp, 127.0.0.1:0) failed: Permission denied\n"},
        {"65530", "3", "connect(udp, 127.0.0.1:-2) failed: Permission denied\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {"/usr/bin/strace",
                                         "-f",
                                         "-qq",
                                         "-o",
                                         "/dev/null",
                                         "-e",
                                         "trace=connect",
                                         "-e",
                                         std::string("inject=connect:error=EACCES:when=") +
                                             c.connect};
        const auto program = streamer({"-f", file.path, "-p", c.port, "-F", "4:4"});
        argv.insert(argv.end(), program.begin(), program.end());
        // A leak check cannot run under a tracer; sanitized builds would complain.
        const RunResult result =
            testing_support::run(argv, {{"ASAN_OPTIONS", "detect_leaks=0"}}, 20s);
        EXPECT_EQ(result.exit_status, 1) << c.port;
        EXPECT_EQ(result.err, c.err) << c.port;
        EXPECT_NE(result.out.find("Using FEC: cols (L) = 4 rows (D) = 4, skew factor = 0\n"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(result.out.find("Playing file"), std::string::npos) << result.out;
    }
}

// 7 x 204 = 1428 bytes: the XOR runs in 16-byte blocks, the last one over
// bytes 1424 to 1439, of which only 1424 to 1427 are sent.
TEST(TsstreamerEdges, FecOf204BytePacketsCoversTheWholeFrame) {
    const StreamFile file(700, 204);
    FecReceivers receivers;
    ASSERT_TRUE(receivers.bound());
    OracleOptions oracle;
    oracle.file_packet_size = 204;
    oracle.wire_packet_size = 204;
    const auto frames = expected_frames(expected_packets(file.bytes, oracle), 7);
    ASSERT_GE(frames.size(), 20u);
    const RunResult result = testing_support::run(
        streamer({"-f", file.path, "-p", receivers.port(), "-R", "-r", "-b", "50", "-F", "5:4"}),
        {}, 20s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const auto media = receivers.media->receive(frames.size(), 300ms, 10s);
    const auto columns = receivers.column->receive(1000, 300ms, 10s);
    const auto rows = receivers.row->receive(1000, 300ms, 10s);
    ASSERT_EQ(media.size(), frames.size());
    for (size_t i = 0; i < media.size(); ++i)
        ASSERT_EQ(payload_of(media[i], 12), frames[i]) << "frame " << i;
    // Without skew every column completes in the last row of each block of 4.
    size_t column_packets = 0;
    for (size_t frame = 0; frame < frames.size(); ++frame)
        column_packets += frame / 5 % 4 == 3 ? 1 : 0;
    EXPECT_EQ(rows.size(), frames.size() / 5);
    EXPECT_EQ(columns.size(), column_packets);
    const uint16_t first_sequence = first_sequence_of(media[0]);
    bool tail_carries_data = false;
    for (const auto *stream : {&rows, &columns})
        for (const Packet &fec : *stream) {
            ASSERT_TRUE(check_fec_packet(fec, frames, first_sequence));
            tail_carries_data |=
                std::any_of(fec.end() - 4, fec.end(), [](uint8_t byte) { return byte != 0; });
        }
    EXPECT_TRUE(tail_carries_data) << "the last block's sent bytes were never tested";
}

// The pass ends at the bad packet: the packets before it are played again
// and again, and every pass says why it ended.
TEST(TsstreamerEdges, BadSyncByteInALoopEndsEveryPassThere) {
    StreamFile file(20);
    const size_t good = 13;
    file.bytes[good * 188] = 0x46;
    file.write();
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.bound());
    OracleOptions oracle;
    oracle.passes = 30;
    const std::vector<uint8_t> before(file.bytes.begin(),
                                      file.bytes.begin() + static_cast<long>(good * 188));
    const auto frames = expected_frames(expected_packets(before, oracle), 7, LastFrame::held);
    Process sender(
        streamer({"-f", file.path, "-p", std::to_string(receiver.port()), "-b", "10", "-l"}));
    const auto datagrams = receiver.receive(20, 2s, 10s);
    ASSERT_TRUE(sender.wait_for_output("Playing file", 2s));
    sender.signal(SIGKILL);
    const RunResult result = sender.finish(5s);
    ASSERT_EQ(datagrams.size(), 20u);
    for (size_t i = 0; i < datagrams.size(); ++i)
        EXPECT_EQ(payload_of(datagrams[i], 12), frames[i]) << "frame " << i;
    // 20 frames of 7 packets take more than 6 passes of 13 packets and their
    // inserted companions.
    const std::string line = "File " + file.path + " contains TS packets without TS sync byte\n";
    const int passes = count_of(result.err, line);
    EXPECT_GE(passes, 6);
    EXPECT_EQ(result.err.size(), line.size() * static_cast<size_t>(passes)) << result.err;
    EXPECT_GE(count_of(result.out, "Playing file"), passes);
}

// A pass that is not a whole number of frames leaves a partial frame that the
// next pass completes, and rows and column blocks run on across the boundary.
TEST(TsstreamerEdges, FecRowsAndColumnsSpanThePassBoundary) {
    const StreamFile file(10);
    OracleOptions one_pass;
    const size_t pass_packets = expected_packets(file.bytes, one_pass).size();
    ASSERT_NE(pass_packets % 7, 0u) << "the premise: a partial frame at every pass end";
    OracleOptions oracle;
    oracle.passes = 100;
    const auto frames = expected_frames(expected_packets(file.bytes, oracle), 7, LastFrame::held);
    const auto straddles = [&](size_t frame) {
        return frame * 7 / pass_packets != (frame * 7 + 6) / pass_packets;
    };

    FecReceivers receivers;
    ASSERT_TRUE(receivers.bound());
    Process sender(
        streamer({"-f", file.path, "-p", receivers.port(), "-b", "10", "-l", "-F", "3:4"}));
    const auto media = receivers.media->receive(48, 2s, 10s);
    sender.signal(SIGKILL);
    sender.finish(5s);
    const auto columns = receivers.column->receive(1000, 300ms, 5s);
    const auto rows = receivers.row->receive(1000, 300ms, 5s);
    ASSERT_EQ(media.size(), 48u);
    for (size_t i = 0; i < media.size(); ++i)
        ASSERT_EQ(payload_of(media[i], 12), frames[i]) << "frame " << i;
    ASSERT_GE(rows.size(), 16u);
    ASSERT_GE(columns.size(), 12u);
    const uint16_t first_sequence = first_sequence_of(media[0]);
    for (const auto *stream : {&rows, &columns}) {
        bool spans_a_boundary = false;
        for (const Packet &fec : *stream) {
            ASSERT_TRUE(check_fec_packet(fec, frames, first_sequence));
            const auto covered = covered_frames(fec, first_sequence);
            spans_a_boundary |=
                std::any_of(covered.begin(), covered.end(), straddles) ||
                covered.front() * 7 / pass_packets != (covered.back() * 7 + 6) / pass_packets;
        }
        EXPECT_TRUE(spans_a_boundary) << (stream == &rows ? "rows" : "columns");
    }
}

// The kernel sends a multicast TTL of 0 out of the interface like any other
// (a host on the link takes it): --ttl 0 must leave on the loopback interface
// only. Counted in a network namespace of its own whose multicast route leads
// to a veth interface: nothing may leave there with TTL 0, every frame with 1.
TEST(TsstreamerEdges, TtlZeroKeepsAMulticastStreamOnTheHost) {
    if (testing_support::runs_emulated())
        GTEST_SKIP() << "the namespace's shell starts no emulated program";
    if (testing_support::run(
            {"unshare", "-n", "ip", "link", "add", "va", "type", "veth", "peer", "name", "vb"}, {},
            10s)
            .exit_status != 0)
        GTEST_SKIP() << "no network namespace with a veth pair here (needs root)";
    const StreamFile file(700);
    const std::string script = "set -e\n"
                               "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6\n"
                               "ip link set lo up\n"
                               "ip link add va type veth peer name vb\n"
                               "ip link set va up; ip link set vb up\n"
                               "ip addr add 10.78.0.1/24 dev va\n"
                               "ip route add 224.0.0.0/4 dev va\n"
                               "sent() { awk '$1 == \"va:\" { print $11 }' /proc/net/dev; }\n"
                               "for ttl in 0 1; do\n"
                               "  before=$(sent)\n"
                               "  '" TSSTREAMER_PATH "' -f '" +
                               file.path +
                               "' -d 239.9.9.9 --ttl $ttl -b 50 >/dev/null\n"
                               "  echo \"ttl $ttl: $(( $(sent) - before ))\"\n"
                               "done\n"
                               "'" TSSTREAMER_PATH "' -f '" +
                               file.path +
                               "' -d 239.9.9.9 --ttl 0 -i va >/dev/null || echo \"status $?\"\n";
    const RunResult result = testing_support::run({"unshare", "-n", "bash", "-c", script}, {}, 30s);
    // 700 packets and the 5 inserted: 101 frames.
    EXPECT_EQ(result.out, "ttl 0: 0\nttl 1: 101\nstatus 1\n") << result.err;
    EXPECT_EQ(result.err,
              "Multicast TTL 0 keeps the stream on this host: it cannot leave on interface va\n");
}

// A third-party analyzer on a looped capture of a real stream (ffmpeg's
// MPEG-2 video with PAT, PMT and PCR): tstools read it as a receiver that
// joins the running stream does, from the second frame on. They must find PAT
// and PMT and report nothing but the clock jumps where the file starts again.
TEST(TsstreamerEdges, AnalyzerAcceptsALoopedCapture) {
    for (const char *tool : {"/usr/bin/ffmpeg", "/usr/bin/tsinfo", "/usr/bin/tsreport"})
        if (access(tool, X_OK) != 0)
            GTEST_SKIP() << tool << " is missing (Debian's ffmpeg and tstools)";
    TempDir dir;
    const std::string input = dir.file("input.ts");
    ASSERT_EQ(testing_support::run({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc=size=320x240:rate=25", "-t", "1", "-c:v", "mpeg2video",
                                    "-g", "5", "-q:v", "4", "-f", "mpegts", input},
                                   {}, 60s)
                  .exit_status,
              0);
    const size_t file_packets = testing_support::read_file(input).size() / 188;
    ASSERT_GT(file_packets, 50u);
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.bound());
    Process sender(
        streamer({"-f", input, "-p", std::to_string(receiver.port()), "-u", "-b", "20", "-l"}));
    // Three passes and a little more.
    const size_t frames = 3 * file_packets / 7 + 10;
    const auto datagrams = receiver.receive(frames, 2s, 20s);
    sender.signal(SIGKILL);
    sender.finish(5s);
    ASSERT_EQ(datagrams.size(), frames);
    std::string capture;
    for (size_t i = 1; i < datagrams.size(); ++i)
        capture.append(datagrams[i].begin(), datagrams[i].end());
    const std::string path = dir.file("capture.ts");
    testing_support::write_file(path, capture);

    const RunResult info = testing_support::run({"/usr/bin/tsinfo", path}, {}, 30s);
    EXPECT_EQ(info.exit_status, 0) << info.out << info.err;
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Found [1-9][0-9]* PAT packets and "
                                                       "[1-9][0-9]* PMT packets")))
        << info.out;
    EXPECT_EQ(info.out.find("###"), std::string::npos) << info.out;

    // -cnt writes its counter list into the working directory.
    const RunResult report = testing_support::run(
        {"/bin/sh", "-c", "cd \"$0\" && exec /usr/bin/tsreport -cnt 256 \"$1\"", dir.path(), path},
        {}, 30s);
    EXPECT_EQ(report.exit_status, 0) << report.out << report.err;
    EXPECT_NE(report.out.find("Found PAT"), std::string::npos) << report.out;
    // Complaints other than about the timestamps that jump at each pass.
    std::istringstream lines(report.out + report.err);
    for (std::string line; std::getline(lines, line);)
        if (line.find("###") != std::string::npos) {
            EXPECT_TRUE(std::regex_search(line, std::regex("DTS|PTS|PCR"))) << line;
        }
}
