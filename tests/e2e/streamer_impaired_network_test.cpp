// tsstreamer through the impairment relay into tsfeed: what the receivers
// count and capture is pinned, packet by packet, against what the relay logged
// it did to the stream.
#include "impairment.h"
#include "board.h"
#include "fec_matrix.h"
#include "process.h"
#include "stream_oracle.h"
#include "temp_dir.h"
#include "ts_generator.h"
#include "udp.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The relay's impairments, as options and as the same settings in the model.
struct Impairments {
    const char *seed, *loss, *burst_enter, *burst_leave, *duplicate, *reorder, *places;

    std::vector<std::string> options() const {
        return {"--seed",      seed,
                "--loss",      loss,
                "--burst",     std::string(burst_enter) + ":" + burst_leave,
                "--duplicate", duplicate,
                "--reorder",   std::string(reorder) + ":" + places};
    }
    ImpairmentSettings settings() const {
        ImpairmentSettings s;
        s.seed = std::stoull(seed);
        parse_percent(loss, s.loss);
        s.burst = true;
        parse_percent(burst_enter, s.burst_enter);
        parse_percent(burst_leave, s.burst_leave);
        parse_percent(duplicate, s.duplicate);
        parse_percent(reorder, s.reorder);
        s.reorder_places = static_cast<uint32_t>(std::stoul(places));
        return s;
    }
};

const Impairments FIELD_NETWORK{"7", "1", "0.3", "40", "1", "1", "3"};

// What the relay logged, by position in the stream (0 = its first datagram).
struct RelayLog {
    std::vector<std::string> actions; // the lines before the summary
    uint16_t first = 0;
    size_t received = 0;
    std::set<uint64_t> dropped;
    size_t duplicated = 0;
    size_t moved = 0;
};

RelayLog read_relay_log(const std::string &text) {
    RelayLog log;
    std::istringstream lines(text);
    std::vector<unsigned> drop_sequences;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string action;
        fields >> action;
        if (action == "summary") {
            std::string name, value;
            while (fields >> name >> value) {
                if (name == "received")
                    log.received = std::stoul(value);
                else if (name == "first")
                    log.first = static_cast<uint16_t>(std::stoul(value));
            }
            continue;
        }
        log.actions.push_back(line);
        unsigned sequence = 0;
        fields >> sequence;
        if (action == "drop")
            drop_sequences.push_back(sequence);
        else if (action == "dup")
            ++log.duplicated;
        else if (action == "move")
            ++log.moved;
    }
    for (const unsigned sequence : drop_sequences)
        log.dropped.insert(static_cast<uint16_t>(sequence - log.first));
    return log;
}

// Datagrams the kernel dropped because the socket bound to `port` was full:
// the receiver fell behind, which is the machine's doing, not the network's.
unsigned socket_drops(uint16_t port) {
    std::istringstream lines(read_file("/proc/net/udp"));
    char local[16];
    snprintf(local, sizeof local, ":%04X ", port);
    unsigned drops = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(local) == std::string::npos || line.find(local) > 20)
            continue;
        std::istringstream fields(line);
        std::string field;
        for (int n = 0; n < 13 && fields >> field;)
            ++n;
        drops += static_cast<unsigned>(std::stoul(field));
    }
    return drops;
}

class StreamerImpairedNetwork : public BoardTest {
  protected:
    void SetUp() override {
        TsGeneratorConfig config;
        config.packet_count = 7 * 1000 - 5; // and the 5 inserted: 1000 whole frames
        const std::vector<uint8_t> file = generate_ts(config);
        write_file(state.file("sample.ts"), std::string(file.begin(), file.end()));
        OracleOptions options;
        options.bandwidth_mbps = 10;
        frames = expected_frames(expected_packets(file, options), 7);
        ASSERT_EQ(frames.size() % 100, 0u) << "whole FEC matrices only";
    }

    // Runs tsstreamer through the relay to `out_port`; returns the relay's log.
    RelayLog stream_through_relay(uint16_t out_port, const Impairments &impairments,
                                  const std::vector<std::string> &streamer_options) {
        const uint16_t in_port = free_udp_port();
        std::vector<std::string> relay_argv{IMPAIR_RELAY_PATH,
                                            "--in",
                                            std::to_string(in_port),
                                            "--out",
                                            std::to_string(out_port),
                                            "--fec",
                                            "--log",
                                            state.file("relay.log"),
                                            "--idle-exit",
                                            "400",
                                            "--max-seconds",
                                            "60"};
        for (const std::string &option : impairments.options())
            relay_argv.push_back(option);
        Process relay(relay_argv);
        EXPECT_TRUE(wait_until_bound(static_cast<uint16_t>(in_port + 4), 5s));
        std::vector<std::string> streamer{TSSTREAMER_PATH,
                                          "-f",
                                          state.file("sample.ts"),
                                          "-p",
                                          std::to_string(in_port),
                                          "-b",
                                          "10"};
        streamer.insert(streamer.end(), streamer_options.begin(), streamer_options.end());
        const RunResult sent = run(streamer, {}, 60s);
        EXPECT_EQ(sent.exit_status, 0) << sent.err;
        const RunResult relayed = relay.finish(30s);
        EXPECT_EQ(relayed.exit_status, 0) << relayed.err;
        const RelayLog log = read_relay_log(read_file(state.file("relay.log")));
        EXPECT_EQ(log.received, frames.size()) << "the relay itself must see every frame";
        return log;
    }

    std::vector<Packet> frames;
};

// The driver offload puts reordered and duplicated packets back in order,
// rebuilds what the matrix can, and counts exactly what the relay did.
TEST_F(StreamerImpairedNetwork, OffloadCountsExactlyWhatTheNetworkDid) {
    const uint16_t port = free_udp_port();
    Process tsfeed(under_boardsim(board.dir(), {},
                                  {TSFEED_PATH, "-h", "1", "-F", "2", "-r", std::to_string(port)}));
    ASSERT_TRUE(board.wait_for_offload(5s));
    const RelayLog log = stream_through_relay(port, FIELD_NETWORK, {"-F", "10:10"});
    // The driver can only know of losses between packets it received.
    ASSERT_EQ(log.dropped.count(0), 0u);
    ASSERT_EQ(log.dropped.count(frames.size() - 1), 0u);
    ASSERT_GT(log.dropped.size(), 5u);
    ASSERT_GT(log.moved, 3u);
    ASSERT_GT(log.duplicated, 3u);

    const std::set<uint64_t> lost = unrepairable(log.dropped, frames.size(), 10, 10);
    std::string expected;
    for (size_t i = 0; i < frames.size(); ++i)
        if (lost.count(i) == 0)
            expected.append(frames[i].begin(), frames[i].end());
    board.wait_for_capture(expected.size(), 8s);
    usleep(1200000 + 2100000); // a loss's hold time, then one more display
    ASSERT_EQ(socket_drops(port), 0u) << "the simulated driver fell behind";
    tsfeed.signal(SIGINT);
    const RunResult result = tsfeed.finish(10s);
    ASSERT_EQ(result.exit_status, 0) << result.err;

    unsigned events = 0, longest = 0, run = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        run = log.dropped.count(i) != 0 ? run + 1 : 0;
        events += run == 1 ? 1 : 0;
        longest = std::max(longest, run);
    }
    const std::string &out = result.out;
    EXPECT_EQ(display_counter(out, "AV-Data Packets dropped"), log.dropped.size());
    EXPECT_EQ(display_counter(out, "AV-Data Packets dropped events"), events);
    EXPECT_EQ(display_counter(out, "AV-Data Packets dropped maxburst"), longest);
    EXPECT_EQ(display_counter(out, "AV-Data Packets reordered"), log.moved);
    EXPECT_EQ(display_counter(out, "AV-Data Packets duplicated"), log.duplicated);
    EXPECT_EQ(display_counter(out, "AV-Data Packets recovered"), log.dropped.size() - lost.size());
    EXPECT_EQ(display_counter(out, "AV-Data Packets lost"), lost.size());
    EXPECT_TRUE(board.capture() == expected)
        << "the capture is not the stream minus the lost frames";
}

// User space follows its own receive rules: after a lock, the first jump in
// the numbering sets a new reference; every later one is reported and the
// packet that shows it is dropped, so reordered and duplicated packets cost
// packets there. The capture and the loss lines are those rules applied to
// the order in which the relay's log says the packets left it.
TEST_F(StreamerImpairedNetwork, UserSpaceReceiveFollowsItsRulesOnTheRelaysOrder) {
    const uint16_t port = free_udp_port();
    Process tsfeed(under_boardsim(board.dir(), {}, {TSFEED_PATH, "-r", std::to_string(port)}));
    ASSERT_TRUE(wait_until_bound(port, 5s));
    const RelayLog log = stream_through_relay(port, FIELD_NETWORK, {});
    ASSERT_GT(log.moved, 3u);

    // The relay's decisions, replayed: the same log proves the same order.
    Impairer model(FIELD_NETWORK.settings());
    std::vector<Datagram> order;
    std::vector<ImpairmentEvent> events;
    for (size_t i = 0; i < log.received; ++i) {
        Datagram datagram;
        datagram.index = i + 1;
        datagram.sequence = static_cast<uint16_t>(log.first + i);
        datagram.rtp = true;
        model.arrive(std::move(datagram), order, events);
    }
    model.flush(order, events);
    std::vector<std::string> replayed;
    for (const ImpairmentEvent &event : events)
        replayed.push_back(format_event(event));
    ASSERT_EQ(replayed, log.actions);

    std::string expected;
    unsigned loss_lines = 0;
    uint16_t next = 0;
    bool jump_seen = false;
    for (const Datagram &datagram : order) {
        if (datagram.sequence != next) {
            if (jump_seen) {
                ++loss_lines;
                next = static_cast<uint16_t>(datagram.sequence + 1);
                continue;
            }
            jump_seen = true;
        }
        next = static_cast<uint16_t>(datagram.sequence + 1);
        const Packet &frame = frames[static_cast<uint16_t>(datagram.sequence - log.first)];
        expected.append(frame.begin(), frame.end());
    }
    board.wait_for_capture(expected.size(), 8s);
    usleep(200000);
    ASSERT_EQ(socket_drops(port), 0u) << "tsfeed fell behind";
    tsfeed.signal(SIGINT);
    usleep(100000);
    UdpSender().send(port, {1, 2, 3}); // the loop sees SIGINT after the next datagram
    const RunResult result = tsfeed.finish(10s);
    EXPECT_EQ(result.exit_status, 0);
    // Each loss is said on a line of its own, or counted in a line that
    // says how many more like it came within a second.
    size_t lines = 0;
    std::istringstream err(result.err);
    for (std::string line; std::getline(err, line);) {
        if (line.rfind("RTP lost packets", 0) != 0)
            continue;
        const size_t more = line.find(" more like it in the last ");
        if (more == std::string::npos) {
            ++lines;
            continue;
        }
        const size_t count_at = line.rfind(": ", more);
        ASSERT_NE(count_at, std::string::npos) << line;
        lines += std::stoul(line.substr(count_at + 2, more - count_at - 2));
    }
    EXPECT_EQ(lines, loss_lines);
    EXPECT_GT(loss_lines, log.dropped.size() / 2);
    EXPECT_TRUE(board.capture() == expected)
        << "capture " << board.capture().size() << " bytes, expected " << expected.size();
}

} // namespace
