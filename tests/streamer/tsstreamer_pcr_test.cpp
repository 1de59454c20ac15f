// The real tsstreamer --pcr toward receivers of our own on 127.0.0.1. The
// machine may be loaded: these tests hold to order, generous bounds and whole
// streams; the timing figures come from bench/pcr_pacing.sh.
#include "pcr_stream.h"
#include "stream_oracle.h"
#include "streamer_run.h"
#include "udp.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using testing_support::Process;
using testing_support::RunResult;
using testing_support::UdpReceiver;

namespace {

constexpr double PCR_HZ = 27e6;

uint32_t rtp_timestamp_of(const std::vector<uint8_t> &datagram) {
    return static_cast<uint32_t>(datagram[4] << 24 | datagram[5] << 16 | datagram[6] << 8 |
                                 datagram[7]);
}

// The most TS bytes that arrived within any 100 ms.
size_t busiest_100ms(const std::vector<std::vector<uint8_t>> &datagrams,
                     const std::vector<double> &times) {
    size_t most = 0, bytes = 0;
    for (size_t first = 0, last = 0; first < times.size(); ++first) {
        while (last < times.size() && times[last] - times[first] < 0.1)
            bytes += datagrams[last++].size() - 12;
        most = std::max(most, bytes);
        bytes -= datagrams[first].size() - 12;
    }
    return most;
}

double longest_gap(const std::vector<double> &times) {
    double longest = 0.0;
    for (size_t i = 1; i < times.size(); ++i)
        longest = std::max(longest, times[i] - times[i - 1]);
    return longest;
}

// No PCR packet arrives much before its time after the first; the last one
// neither much before nor far after.
void expect_on_the_pcr_clock(const std::vector<PcrArrival> &pcrs) {
    ASSERT_GT(pcrs.size(), 10u);
    double last_due = 0.0;
    for (const PcrArrival &pcr : pcrs) {
        last_due = static_cast<double>(pcr_ticks_between(pcrs[0].pcr, pcr.pcr)) / PCR_HZ;
        ASSERT_GE(pcr.time - pcrs[0].time, last_due - 0.02) << "PCR of datagram " << pcr.datagram;
    }
    EXPECT_LE(pcrs.back().time - pcrs[0].time, last_due + 0.5);
}

} // namespace

TEST(TsstreamerPcr, ConstantRateFollowsThePcrAndStampsIt) {
    if (testing_support::runs_emulated())
        GTEST_SKIP() << "an emulated receiver gets no kernel arrival times";
    PacedTsConfig config;
    config.seconds = 2.0;
    const PacedFile file(config);
    UdpReceiver receiver;
    ASSERT_TRUE(receiver.bound());
    const auto frames = expected_frames(expected_packets(file.bytes, {}), 7);
    Process sender(streamer(
        {"-f", file.path, "-p", std::to_string(receiver.port()), "--pcr", "--rtp-timestamps"}));
    std::vector<double> times;
    const auto datagrams = receiver.receive(frames.size(), 2s, 20s, &times);
    const RunResult result = sender.finish(10s);

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Pacing by the PCR of PID 256 (0x100): 3.000 Mbps in its first "
                          "interval\nPlaying file \"" +
                              file.path + "\" paced by PCR with discontinuity indicator\n");
    ASSERT_EQ(datagrams.size(), frames.size());
    for (size_t i = 0; i < datagrams.size(); ++i)
        ASSERT_EQ(std::vector<uint8_t>(datagrams[i].begin() + 12, datagrams[i].end()), frames[i])
            << "frame " << i;
    const auto pcrs = pcr_arrivals(datagrams, times, TSGEN_PCR_PID);
    expect_on_the_pcr_clock(pcrs);
    // The 90 kHz timestamps are the PCR base at the frame's first byte: the
    // PCR less the file packets before it in its frame (the sender's own
    // discontinuity packets take no time), 45.12 ticks each at 3 Mbit/s,
    // offset by the stream's random start.
    const auto first_byte_offset = [&](const PcrArrival &pcr) {
        const auto &datagram = datagrams[pcr.datagram];
        int64_t before = 0;
        for (size_t at = 12; at + 188 <= datagram.size(); at += 188) {
            const uint8_t *p = &datagram[at];
            if (((p[1] & 0x1F) << 8 | p[2]) == TSGEN_PCR_PID)
                break;
            before += (p[3] & 0x30) == 0x20 && p[5] == 0x80 ? 0 : 1;
        }
        return static_cast<int64_t>(rtp_timestamp_of(datagram) -
                                    static_cast<uint32_t>(pcr.pcr / 300)) +
               std::llround(static_cast<double>(before) * 45.12);
    };
    const int64_t offset = first_byte_offset(pcrs[0]);
    for (const PcrArrival &pcr : pcrs)
        EXPECT_NEAR(first_byte_offset(pcr), offset, 2) << "frame " << pcr.datagram;
}

TEST(TsstreamerPcr, PacedByTheChosenProgramAtAVariableRate) {
    if (testing_support::runs_emulated())
        GTEST_SKIP() << "an emulated receiver gets no kernel arrival times";
    // The second program's clock runs at half speed: paced by it, the file
    // plays in half the time its first program's clock says.
    PacedTsConfig config;
    config.seconds = 2.0;
    config.rate_mbps = 2.0;
    config.max_rate_mbps = 8.0;
    config.swing_seconds = 1.0;
    config.programs = 2;
    const PacedFile file(config);
    UdpReceiver receiver;
    const auto frames = expected_frames(expected_packets(file.bytes, {}), 7);
    Process sender(
        streamer({"-f", file.path, "-p", std::to_string(receiver.port()), "--pcr-pid=0x200"}));
    std::vector<double> times;
    const auto datagrams = receiver.receive(frames.size(), 2s, 20s, &times);
    const RunResult result = sender.finish(10s);

    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("Pacing by the PCR of PID 512 (0x200): ", 0), 0u) << result.out;
    ASSERT_EQ(datagrams.size(), frames.size());
    expect_on_the_pcr_clock(pcr_arrivals(datagrams, times, TSGEN_SECOND_PCR_PID));
    const auto first_program = pcr_arrivals(datagrams, times, TSGEN_PCR_PID);
    const double span = first_program.back().time - first_program.front().time;
    const double said =
        static_cast<double>(first_program.back().pcr - first_program.front().pcr) / PCR_HZ;
    EXPECT_GT(span, said * 0.45);
    EXPECT_LT(span, said * 0.65);
}

TEST(TsstreamerPcr, WrapDiscontinuityAndLoopNeitherStallNorBurst) {
    if (testing_support::runs_emulated())
        GTEST_SKIP() << "an emulated receiver gets no kernel arrival times";
    // One second at 3 Mbit/s: the PCR base wraps after 0.4 s, the clock jumps
    // back at 0.75 s (packet 1500), and the file plays three times.
    PacedTsConfig config;
    config.seconds = 1.0;
    config.pcr_start = TSGEN_PCR_WRAP - static_cast<uint64_t>(0.4 * PCR_HZ);
    config.discontinuity_packet = 1500;
    const PacedFile file(config);
    UdpReceiver receiver;
    OracleOptions oracle;
    oracle.passes = 3;
    // A looped run: the fourth pass completes the third pass's last frame.
    const auto frames = expected_frames(expected_packets(file.bytes, oracle), 7, LastFrame::held);
    Process sender(streamer({"-f", file.path, "-p", std::to_string(receiver.port()), "--pcr", "-l",
                             "--rtp-timestamps"}));
    std::vector<double> times;
    const auto datagrams = receiver.receive(frames.size(), 2s, 20s, &times);
    sender.signal(SIGKILL);
    const RunResult result = sender.finish(5s);

    EXPECT_EQ(result.err, "");
    EXPECT_GE(count_of(result.out, "paced by PCR with discontinuity indicator\n"), 3);
    ASSERT_EQ(datagrams.size(), frames.size());
    for (size_t i = 0; i < datagrams.size(); ++i)
        ASSERT_EQ(std::vector<uint8_t>(datagrams[i].begin() + 12, datagrams[i].end()), frames[i])
            << "frame " << i;
    // A stall would last the jump (an hour) or at least a second; a burst
    // would play the passes in less than their three seconds.
    EXPECT_LT(longest_gap(times), 0.3);
    const double span = times.back() - times.front();
    EXPECT_GT(span, 2.9);
    EXPECT_LT(span, 3.6);
    EXPECT_LE(busiest_100ms(datagrams, times), 2 * 3000000 / 8 / 10);
    // The media clock runs on through wrap, jump and loop: three seconds.
    uint32_t previous = rtp_timestamp_of(datagrams[0]);
    for (const auto &datagram : datagrams) {
        EXPECT_LT(rtp_timestamp_of(datagram) - previous, 9000u); // forward, within 100 ms
        previous = rtp_timestamp_of(datagram);
    }
    EXPECT_NEAR(static_cast<double>(previous - rtp_timestamp_of(datagrams[0])) / 90000, 3.0, 0.05);
}

TEST(TsstreamerPcr, RefusedBeforeAnythingIsSent) {
    PacedTsConfig config;
    config.seconds = 0.5;
    const PacedFile paced(config);
    const std::string paced_size = std::to_string(paced.bytes.size());
    testing_support::TempDir dir;
    const std::string nulls = dir.file("nulls.ts");
    std::string packet(188, '\xFF');
    packet[0] = 0x47, packet[1] = 0x1F, packet[3] = 0x10;
    std::string content;
    for (int i = 0; i < 100; ++i)
        content += packet;
    testing_support::write_file(nulls, content);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-f", nulls, "--pcr"},
         "Cannot pace \"" + nulls +
             "\" by PCR: no PID carries a PCR in the 18800 bytes read; send it at a fixed rate "
             "with -b instead\n"},
        {{"-f", paced.path, "--pcr-pid", "257"},
         "Cannot pace \"" + paced.path + "\" by PCR: no PCR on PID 257 (0x101) in the " +
             paced_size + " bytes read; send it at a fixed rate with -b instead\n"},
        {{"-f", paced.path, "--pcr", "-b", "3"},
         "--pcr paces by the file's clock: -b and -B cannot be given with it.\n"},
    };
    for (const auto &[options, message] : cases) {
        UdpReceiver receiver;
        auto words = options;
        words.insert(words.end(), {"-p", std::to_string(receiver.port())});
        const RunResult result = testing_support::run(streamer(words), {}, 10s);
        EXPECT_EQ(result.exit_status, 1) << message;
        EXPECT_EQ(result.err, message);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(receiver.receive(1, 300ms, 1s).size(), 0u) << message;
    }
}

TEST(TsstreamerPcr, ALoopedFileThatChangesUnderItEndsTheRun) {
    struct Case {
        const char *what;
        bool emptied; // else its first byte is overwritten
        std::string said;
    };
    const Case cases[] = {
        {"emptied", true, " is empty\n"},
        {"first byte overwritten", false, " is not a TS file (no sync byte 0x47 at its start)\n"},
    };
    PacedTsConfig config;
    config.seconds = 0.5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PacedFile file(config);
        UdpReceiver receiver;
        Process sender(
            streamer({"-f", file.path, "-p", std::to_string(receiver.port()), "--pcr", "-l"}));
        // Well into its first pass (about 140 datagrams) before the change.
        ASSERT_EQ(receiver.receive(50, 2s, 10s).size(), 50u);
        if (c.emptied) {
            ASSERT_EQ(truncate(file.path.c_str(), 0), 0);
        } else {
            FILE *changed = fopen(file.path.c_str(), "r+b");
            ASSERT_NE(changed, nullptr);
            fputc(0, changed);
            fclose(changed);
        }
        const RunResult result = sender.finish(10s);

        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_status, 1);
        const std::string said = "Nothing to send: " + file.path + c.said;
        // The sender's own read may meet the change before the search ahead
        // of it; a packet without sync byte is then named first.
        const std::string sync_first =
            "File " + file.path + " contains TS packets without TS sync byte\n" + said;
        EXPECT_TRUE(result.err == said || (!c.emptied && result.err == sync_first)) << result.err;
    }
}
