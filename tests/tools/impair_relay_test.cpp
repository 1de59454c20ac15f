// The relay as a program: what arrives at the far end is what its log says.
#include "process.h"
#include "rtp_header.h"
#include "temp_dir.h"
#include "udp.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace testing_support;

namespace {

// Runs the relay as a child process, feeds it numbered RTP packets over UDP and compares what
// reaches the receivers with what the relay logs, records and reports. The traffic tests share one
// path: pick ports, start the relay, wait until it is bound, send, collect the arrivals, and let
// the relay exit before its log is read. The RTP sequence number ties each packet sent to its
// arrival and to its log line, so the helpers here build packets from that number and read it
// back. The last test sends no traffic and checks only the help text and the messages for wrong
// command lines.
std::vector<uint8_t> payload_for(uint16_t sequence) {
    std::vector<uint8_t> payload(188, static_cast<uint8_t>(sequence));
    payload[0] = 0x47;
    // The fill keeps only the low byte of the sequence, so the high byte goes here and no two
    // sequences share a payload: 65530 (0xFFFA) gives 47 FF FA FA and so on.
    payload[1] = static_cast<uint8_t>(sequence >> 8);
    return payload;
}

// Only a pointer is passed on, without the length, so the datagram must hold at least an RTP
// header.
uint16_t sequence_of(const std::vector<uint8_t> &datagram) {
    return rtp_sequence(datagram.data());
}

// Splits at newlines and drops them. A newline at the very end adds no empty last line, so a log
// can be compared with a plain list of its lines.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Sends 16 packets whose sequence numbers cross the wrap from 65535 to 0. Every fourth is dropped
// by its position in the stream, not by its number: the 4th, 8th, 12th and 16th packets are 65533,
// 1, 5 and 9.
TEST(ImpairRelay, DropsEveryNthRecordsAllAndRelaysFecUntouched) {
    TempDir dir;
    const uint16_t in = free_udp_port();
    UdpReceiver media;
    // The FEC datagram sent to in + 2 is expected two ports above the media output, so this
    // receiver has to sit exactly there. If it got no port, the test stops at the next line.
    UdpReceiver column(static_cast<uint16_t>(media.port() + 2));
    ASSERT_GT(column.port(), 0);
    Process relay({IMPAIR_RELAY_PATH, "--in", std::to_string(in), "--out",
                   "127.0.0.1:" + std::to_string(media.port()), "--fec", "--drop-every", "4",
                   "--record", dir.file("record.bin"), "--log", dir.file("log.txt"), "--idle-exit",
                   "300", "--max-seconds", "20"});
    // With --fec the relay also listens above its media port. Waiting for in + 4, not for in,
    // keeps the test from sending before those sockets are there.
    ASSERT_TRUE(wait_until_bound(static_cast<uint16_t>(in + 4), std::chrono::seconds(5)));
    UdpSender sender;
    std::string sent_payloads;
    // The counter wraps from 65535 to 0, so the end is tested with != because 65530 < 10 would
    // never enter the loop. It runs 6 times before the wrap and 10 times after it.
    for (uint16_t sequence = 65530; sequence != 10; ++sequence) {
        const auto payload = payload_for(sequence);
        sent_payloads.append(payload.begin(), payload.end());
        sender.send(in, rtp_packet(sequence, payload));
    }
    // Three bytes are too short for an RTP packet, so they can only arrive unchanged if the relay
    // passes them on without parsing or rewriting them.
    sender.send(static_cast<uint16_t>(in + 2), {1, 2, 3});
    const auto received = media.receive(std::chrono::milliseconds(500), std::chrono::seconds(10));
    const RunResult result = relay.finish(std::chrono::seconds(10));
    EXPECT_EQ(result.exit_status, 0) << result.err;

    std::vector<uint16_t> sequences;
    for (const auto &datagram : received)
        sequences.push_back(sequence_of(datagram));
    // Compares the order as well as the set: the relay must keep the sending order across the
    // sequence wrap.
    EXPECT_EQ(sequences,
              (std::vector<uint16_t>{65530, 65531, 65532, 65534, 65535, 0, 2, 3, 4, 6, 7, 8}));
    // The recording holds the payloads without their RTP headers and includes the four packets
    // dropped on the way out: 16 times 188 bytes, in sending order.
    EXPECT_EQ(read_file(dir.file("record.bin")), sent_payloads);
    // The whole log is compared, so an extra line fails too. The FEC datagram has its own count
    // and is not among the 16 received, which split into 12 sent and 4 dropped.
    EXPECT_EQ(lines_of(read_file(dir.file("log.txt"))),
              (std::vector<std::string>{"drop 65533", "drop 1", "drop 5", "drop 9",
                                        "summary received 16 sent 12 dropped 4 duplicated 0 "
                                        "moved 0 fec 1 send_errors 0 first 65530"}));
    // The receiver was bound before the relay started, so the datagram waits in its socket and can
    // be read after the relay has exited.
    const auto fec = column.receive(std::chrono::milliseconds(100), std::chrono::seconds(2));
    ASSERT_EQ(fec.size(), 1u);
    EXPECT_EQ(fec[0], (std::vector<uint8_t>{1, 2, 3}));
}

// Switches on loss, bursts, duplicates, reordering, delay and jitter together. No outcome is
// written down for the seed: the log is taken as the account of what was done, and the arrivals
// must agree with it packet by packet.
TEST(ImpairRelay, ArrivalsMatchTheLogUnderEveryImpairment) {
    TempDir dir;
    const uint16_t in = free_udp_port();
    UdpReceiver media;
    Process relay({IMPAIR_RELAY_PATH,
                   "--in",
                   std::to_string(in),
                   "--out",
                   std::to_string(media.port()),
                   "--seed",
                   "5",
                   "--loss",
                   "3",
                   "--burst",
                   "1:40",
                   "--duplicate",
                   "4",
                   "--reorder",
                   "5:3",
                   "--delay",
                   "5",
                   "--jitter",
                   "3",
                   "--log",
                   dir.file("log.txt"),
                   "--idle-exit",
                   "300"});
    ASSERT_TRUE(wait_until_bound(in, std::chrono::seconds(5)));
    UdpSender sender;
    const uint16_t count = 600;
    for (uint16_t sequence = 0; sequence < count; ++sequence) {
        sender.send(in, rtp_packet(sequence, payload_for(sequence)));
        // Pausing 2 ms after each 50 packets gives the relay time to empty its socket. A packet
        // lost before the relay read it would have no drop line, and the final comparison would
        // fail.
        if (sequence % 50 == 49)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto received = media.receive(std::chrono::milliseconds(600), std::chrono::seconds(15));
    const RunResult result = relay.finish(std::chrono::seconds(10));
    ASSERT_EQ(result.exit_status, 0) << result.err;

    // Replays the log over the sent order and expects the arrivals.
    std::vector<int> copies(count, 1);
    // For each sequence, the number of higher-numbered datagrams that should arrive before its
    // first copy. It stays 0 without a move line, so delay and jitter may not reorder packets on
    // their own.
    std::vector<int> places(count, 0);
    size_t moves = 0;
    for (const std::string &line : lines_of(read_file(dir.file("log.txt")))) {
        std::istringstream fields(line);
        std::string action;
        unsigned sequence = 0;
        // On the summary line the second word is not a number, so the read fails and leaves 0.
        // That does no harm, as no branch below matches the action "summary".
        fields >> action >> sequence;
        if (action == "drop")
            copies[sequence] = 0;
        else if (action == "dup")
            copies[sequence] = 2;
        else if (action == "move") {
            fields >> places[sequence];
            ++moves;
        }
    }
    // Keeps the test from passing with nothing reordered. At 5 percent of 600 packets about 30
    // moves are to be expected, so 10 leaves a wide margin.
    EXPECT_GT(moves, 10u);
    std::vector<int> seen(count, 0);
    for (size_t at = 0; at < received.size(); ++at) {
        const uint16_t sequence = sequence_of(received[at]);
        // Stops the test before an unknown number is used as an index into the vectors of 600
        // entries.
        ASSERT_LT(sequence, count);
        // Only the first copy is checked for its place. The second is merely counted, for the
        // comparison after the loop.
        if (seen[sequence]++ > 0)
            continue;
        // Counts the earlier arrivals that were sent later. If 1, 2, 3, 0 arrive, packet 0 was
        // overtaken by 3 and the others by none. Both copies of a duplicated packet count. The
        // numbers 0 to 599 do not wrap, so a plain > gives the sending order.
        int overtaken = 0;
        for (size_t before = 0; before < at; ++before)
            overtaken += sequence_of(received[before]) > sequence ? 1 : 0;
        EXPECT_EQ(overtaken, places[sequence]) << "sequence " << sequence;
    }
    // Closes the account for every sequence: 0 arrivals if dropped, 2 if duplicated, otherwise 1.
    // A packet that vanished without a log line shows up here.
    EXPECT_EQ(seen, copies);
}

// The drops a log lists, in order.
std::vector<uint16_t> drops_in(const std::string &log) {
    std::vector<uint16_t> drops;
    // The space after "drop" matters: it is where the number starts, so "drop 65533" gives 65533
    // from its sixth character on.
    for (const std::string &line : lines_of(log))
        if (line.rfind("drop ", 0) == 0)
            drops.push_back(static_cast<uint16_t>(std::stoul(line.substr(5))));
    return drops;
}

// One input is copied to two outputs with separate settings. Leg B's outage starts at 0 and lasts
// 1000000 ms, far beyond the 20 seconds the relay may run, so leg B delivers nothing while leg A
// must lose only what its own log lists.
TEST(ImpairRelay, FansOutToTwoLegsEachWithItsOwnLossOutageAndLog) {
    TempDir dir;
    const uint16_t in = free_udp_port();
    UdpReceiver leg_a, leg_b;
    Process relay({IMPAIR_RELAY_PATH,
                   "--in",
                   std::to_string(in),
                   "--out",
                   std::to_string(leg_a.port()),
                   "--loss",
                   "10",
                   "--seed",
                   "7",
                   "--log",
                   dir.file("a.log"),
                   "--out-b",
                   std::to_string(leg_b.port()),
                   "--loss-b",
                   "10",
                   "--seed-b",
                   "8",
                   "--delay-b",
                   "20",
                   "--outage-b",
                   "0:1000000",
                   "--log-b",
                   dir.file("b.log"),
                   "--idle-exit",
                   "300",
                   "--max-seconds",
                   "20"});
    ASSERT_TRUE(wait_until_bound(in, std::chrono::seconds(5)));
    UdpSender sender;
    const uint16_t count = 200;
    for (uint16_t sequence = 0; sequence < count; ++sequence)
        sender.send(in, rtp_packet(sequence, payload_for(sequence)));
    const auto at_a = leg_a.receive(std::chrono::milliseconds(500), std::chrono::seconds(10));
    const auto at_b = leg_b.receive(std::chrono::milliseconds(100), std::chrono::seconds(2));
    const RunResult result = relay.finish(std::chrono::seconds(10));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const auto a_drops = drops_in(read_file(dir.file("a.log")));
    std::vector<uint16_t> expected_a;
    // Removes the logged drops from the sending order. What is left must equal leg A's arrivals,
    // order included, so leg B's outage cannot have touched leg A.
    for (uint16_t sequence = 0; sequence < count; ++sequence)
        if (std::find(a_drops.begin(), a_drops.end(), sequence) == a_drops.end())
            expected_a.push_back(sequence);
    std::vector<uint16_t> arrived_a;
    for (const auto &datagram : at_a)
        arrived_a.push_back(sequence_of(datagram));
    EXPECT_EQ(arrived_a, expected_a);
    // Ten percent of 200 is about 20 drops. More than 5 shows that the loss was really at work.
    EXPECT_GT(a_drops.size(), 5u);
    // Leg B is out the whole time: all of it is dropped, and logged so.
    EXPECT_TRUE(at_b.empty());
    EXPECT_EQ(drops_in(read_file(dir.file("b.log"))).size(), count);
    // All 200 drops are also counted under outage, although --loss-b was set as well.
    EXPECT_NE(read_file(dir.file("b.log"))
                  .find("dropped 200 duplicated 0 moved 0 fec 0 "
                        "send_errors 0 first 0 outage 200"),
              std::string::npos);
}

// Both legs get the same loss and no seed. If they shared one random sequence they would drop the
// same packets, and a pair of redundant legs could never repair each other's losses.
TEST(ImpairRelay, LegsLoseIndependentlyByDefault) {
    TempDir dir;
    const uint16_t in = free_udp_port();
    UdpReceiver leg_a, leg_b;
    Process relay({IMPAIR_RELAY_PATH, "--in", std::to_string(in), "--out",
                   std::to_string(leg_a.port()), "--loss", "20", "--log", dir.file("a.log"),
                   "--out-b", std::to_string(leg_b.port()), "--loss-b", "20", "--log-b",
                   dir.file("b.log"), "--idle-exit", "300", "--max-seconds", "20"});
    ASSERT_TRUE(wait_until_bound(in, std::chrono::seconds(5)));
    UdpSender sender;
    for (uint16_t sequence = 0; sequence < 100; ++sequence)
        sender.send(in, rtp_packet(sequence, payload_for(sequence)));
    const auto at_b = leg_b.receive(std::chrono::milliseconds(500), std::chrono::seconds(10));
    const auto at_a = leg_a.receive(std::chrono::milliseconds(100), std::chrono::seconds(2));
    EXPECT_EQ(relay.finish(std::chrono::seconds(10)).exit_status, 0);
    const auto a_drops = drops_in(read_file(dir.file("a.log")));
    const auto b_drops = drops_in(read_file(dir.file("b.log")));
    // Nothing is duplicated here, so on each leg the arrivals and the logged drops must add up to
    // the 100 packets sent.
    EXPECT_EQ(at_a.size() + a_drops.size(), 100u);
    EXPECT_EQ(at_b.size() + b_drops.size(), 100u);
    EXPECT_NE(a_drops, b_drops); // the default seeds differ
}

TEST(ImpairRelay, HelpAndMistakes) {
    const RunResult help = run({IMPAIR_RELAY_PATH, "--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("--reorder PCT:K"), std::string::npos);
    // Each case pairs the arguments with the complete error output. The highest port accepted is
    // 65531 because the relay may use ports up to 4 above it, and 65531 + 4 is 65535, the last
    // port there is.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--in", "5000"}, "impair_relay: --in PORT and --out [ADDR:]PORT are both required\n"},
        {{"--in", "5000", "--out", "5002", "--loss", "120"},
         "impair_relay: --loss 120: give a percentage from 0 to 100\n"},
        {{"--in", "5000", "--out", "5002", "--reorder", "5"},
         "impair_relay: --reorder 5: give PCT:K, a percentage from 0 to 100 and from 1 to 1000 "
         "places\n"},
        {{"--in", "5000", "--out", "nowhere:5002"},
         "impair_relay: --out nowhere:5002: give [ADDR:]PORT, a dotted IPv4 address and a port "
         "from 1 to 65531\n"},
        {{"--in", "65535", "--out", "5002"},
         "impair_relay: --in 65535: give a port from 1 to 65531\n"},
        {{"--in", "5000", "--out", "5002", "--group", "10.0.0.1"},
         "impair_relay: --group 10.0.0.1: give a multicast IPv4 address, 224.0.0.0 to "
         "239.255.255.255\n"},
        {{"--in", "5000", "--out", "5002", "--max-seconds=0"},
         "impair_relay: --max-seconds 0: give seconds from 1 to 86400\n"},
        {{"--in", "5000", "--out", "5002", "--burst", "1:0"},
         "impair_relay: --burst with a P_LEAVE of 0 never ends a burst: give a P_LEAVE above 0 "
         "or --burst-max N\n"},
        {{"--in", "5000", "--out", "5002", "stray"},
         "impair_relay: unexpected argument \"stray\" (options only)\n"},
        {{"--in", "5000", "--out", "5002", "--loss-b", "2"},
         "impair_relay: --seed-b, --loss-b, --delay-b, --outage-b and --log-b need --out-b\n"},
        {{"--in", "5000", "--out", "5002", "--out-b", "5004", "--outage-b", "100"},
         "impair_relay: --outage-b 100: give START:LENGTH, milliseconds from 0 to 86400000 "
         "each\n"},
        {{"--in", "5000", "--out", "5002", "--back-loss", "2"},
         "impair_relay: --back-seed, --back-loss, --back-burst, --back-delay and --back-log need "
         "--back\n"},
        {{"--in", "5000", "--out", "239.1.1.1:5002", "--back"},
         "impair_relay: --back relays between two unicast peers: not with --group or a multicast "
         "--out\n"},
        {{"--in", "5000", "--out", "5002", "--back", "--back-burst", "5:0"},
         "impair_relay: --back-burst with a P_LEAVE of 0 never ends a burst: give a P_LEAVE above "
         "0\n"},
        {{"--in", "5000", "--out", "5002", "--back", "--back-delay", "10001"},
         "impair_relay: --back-delay 10001: give milliseconds from 0 to 10000\n"},
        {{"--in", "5000", "--out", "5002", "--queue-limit", "0"},
         "impair_relay: --queue-limit 0: give MiB from 1 to 4096\n"},
    };
    for (const auto &[arguments, message] : cases) {
        std::vector<std::string> argv{IMPAIR_RELAY_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const RunResult result = run(argv);
        EXPECT_EQ(result.exit_status, 1) << arguments.back();
        // Compares the whole text, so a usage text or a second complaint after the message would
        // fail.
        EXPECT_EQ(result.err, message);
    }
    // An unknown option: getopt's complaint, then the usage.
    const RunResult unknown = run({IMPAIR_RELAY_PATH, "--in", "5000", "--lose", "5"});
    EXPECT_EQ(unknown.exit_status, 1);
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning and leaves the rest of the usage text open. getopt puts the program's path in
    // front, where the relay's own messages say "impair_relay".
    EXPECT_EQ(unknown.err.rfind(std::string(IMPAIR_RELAY_PATH) +
                                    ": unrecognized option '--lose'\n" + "Usage: ",
                                0),
              0u)
        << unknown.err;
}

} // namespace
