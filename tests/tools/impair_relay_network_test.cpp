// The relay on the network: the addresses it binds, the most it holds back
// under a flood, and the way back from the receiver to the sender.
#include "process.h"
#include "rtp_header.h"
#include "temp_dir.h"
#include "udp.h"

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// One side of a conversation: a UDP socket on 127.0.0.1 that sends and
// receives, and tells where each datagram came from.
class Peer {
  public:
    explicit Peer(uint16_t port = 0) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address = where(port);
        const int buffer = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
        if (bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            return;
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Peer() { close(fd_); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    uint16_t port() const { return port_; }
    void send(uint16_t port, const std::vector<uint8_t> &datagram) const {
        const sockaddr_in address = where(port);
        sendto(fd_, datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }
    // The next datagram within `limit` and where it came from; false if none.
    bool receive(std::vector<uint8_t> &datagram, sockaddr_in &from,
                 std::chrono::milliseconds limit) const {
        timeval wait{};
        wait.tv_sec = static_cast<time_t>(limit.count() / 1000);
        wait.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        datagram.resize(65536);
        socklen_t length = sizeof from;
        const ssize_t size = recvfrom(fd_, datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<sockaddr *>(&from), &length);
        if (size < 0)
            return false;
        datagram.resize(static_cast<size_t>(size));
        return true;
    }

  private:
    static sockaddr_in where(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    int fd_;
    uint16_t port_ = 0;
};

std::vector<uint8_t> media(uint16_t sequence, size_t size = 188) {
    std::vector<uint8_t> payload(size, static_cast<uint8_t>(sequence));
    payload[0] = 0x47;
    return rtp_packet(sequence, payload);
}

// The local addresses (dotted) of the UDP sockets that process `pid` holds.
std::multiset<std::string> udp_addresses_of(pid_t pid) {
    std::set<std::string> inodes;
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *dir = opendir(fd_dir.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            char target[64] = {};
            const std::string link = fd_dir + "/" + entry->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                std::string(target).rfind("socket:[", 0) == 0)
                inodes.insert(std::string(target + 8, strlen(target) - 9));
        }
        closedir(dir);
    }
    std::multiset<std::string> addresses;
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (inodes.count(inode) == 0)
            continue;
        in_addr address{};
        address.s_addr = static_cast<in_addr_t>(std::stoul(local.substr(0, 8), nullptr, 16));
        addresses.insert(inet_ntoa(address));
    }
    return addresses;
}

// Every socket of the relay (three receivers with --fec, the sending socket)
// is bound to 127.0.0.1 unless --bind names another address.
TEST(ImpairRelayNetwork, BindsOnlyWhereItIsTold) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "127.0.0.1"},
        {{"--bind", "0.0.0.0"}, "0.0.0.0"},
    };
    for (const auto &[bind, address] : cases) {
        // No socket of this process is open to be inherited and counted.
        const uint16_t in = free_udp_port();
        const uint16_t out = free_udp_port();
        std::vector<std::string> argv = {
            IMPAIR_RELAY_PATH, "--in",   std::to_string(in), "--out", std::to_string(out),
            "--fec",           "--back", "--max-seconds",    "20"};
        argv.insert(argv.end(), bind.begin(), bind.end());
        Process relay(argv);
        // The sending socket is bound before the receivers.
        ASSERT_TRUE(wait_until_bound(static_cast<uint16_t>(in + 4), 5s));
        const std::multiset<std::string> addresses = udp_addresses_of(relay.pid());
        EXPECT_EQ(addresses, std::multiset<std::string>({address, address, address, address}))
            << address;
        relay.signal(SIGINT);
        EXPECT_EQ(relay.finish(10s).exit_status, 0);
    }
    // Bound to 127.0.0.1, it cannot send to another host: said at the start.
    const RunResult far = run({IMPAIR_RELAY_PATH, "--in", std::to_string(free_udp_port()), "--out",
                               "192.0.2.1:5002", "--max-seconds", "5"});
    EXPECT_EQ(far.exit_status, 1);
    EXPECT_EQ(far.err.rfind("impair_relay: 192.0.2.1:5002 cannot be reached from 127.0.0.1: ", 0),
              0u)
        << far.err;
}

long status_kib(pid_t pid, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// What the relay's socket on `port` still holds unread, from /proc/net/udp.
long unread_bytes(uint16_t port) {
    char local[16];
    snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/udp");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues;
        fields >> slot >> address >> remote >> state >> queues;
        if (address == local)
            return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

#ifdef TSBOARD_SANITIZED_BUILD
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif

// A flood into a 10-second delay: the queue holds at most its limit, what
// does not fit is dropped, logged and counted, and the memory stays bounded.
TEST(ImpairRelayNetwork, QueueLimitDropsAndCountsWhatDoesNotFit) {
    TempDir dir;
    const uint16_t in = free_udp_port();
    UdpReceiver out;
    Process relay({IMPAIR_RELAY_PATH, "--in", std::to_string(in), "--out",
                   std::to_string(out.port()), "--delay", "10000", "--queue-limit", "2", "--log",
                   dir.file("log.txt"), "--idle-exit", "60000", "--max-seconds", "60"});
    ASSERT_TRUE(wait_until_bound(in, 5s));
    const long baseline_kib = status_kib(relay.pid(), "VmRSS");
    UdpSender sender;
    const int flood = 30000; // 40 MB of datagrams
    for (int sequence = 0; sequence < flood; ++sequence) {
        sender.send(in, media(static_cast<uint16_t>(sequence), 7 * 188));
        if (sequence % 100 == 99)
            std::this_thread::sleep_for(2ms);
    }
    for (int tries = 0; tries < 1000 && unread_bytes(in) != 0; ++tries)
        std::this_thread::sleep_for(10ms);
    const long peak_kib = status_kib(relay.pid(), "VmHWM");
    relay.signal(SIGINT); // what waits leaves now
    const auto arrived = out.receive(500ms, 20s);
    const RunResult result = relay.finish(10s);
    ASSERT_EQ(result.exit_status, 0) << result.err;

    std::smatch counts;
    ASSERT_TRUE(std::regex_search(result.out, counts,
                                  std::regex("^summary received (\\d+) sent (\\d+) dropped (\\d+) "
                                             "duplicated 0 moved 0 fec 0 send_errors 0 first 0 "
                                             "overflow (\\d+)\n")))
        << result.out;
    const long received = std::stol(counts[1]), sent = std::stol(counts[2]);
    const long dropped = std::stol(counts[3]), overflow = std::stol(counts[4]);
    EXPECT_GE(received, flood * 2 / 3); // the rest lost in the kernel under load
    EXPECT_EQ(dropped, overflow);
    EXPECT_EQ(sent + overflow, received);
    // 2 MiB of 1328-byte datagrams, with the share of their queue entries.
    EXPECT_GT(sent, 1200);
    EXPECT_LT(sent, 1600);
    EXPECT_EQ(static_cast<long>(arrived.size()), sent);
    long drop_lines = 0;
    std::istringstream log(read_file(dir.file("log.txt")));
    for (std::string line; std::getline(log, line);)
        drop_lines += line.rfind("drop ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(drop_lines, overflow);
    // Held without a limit, the datagrams received would have taken 25 MB
    // and more.
    ASSERT_GT(baseline_kib, 0);
    if (!SANITIZED_BUILD) {
        EXPECT_LT(peak_kib - baseline_kib, 8 * 1024) << "from " << baseline_kib << " KiB";
    }
}

// The way back: what the receiver answers reaches the sender from the port
// the sender sent to, through a network of its own that loses as the log
// says; a stranger's datagram to the relay goes nowhere.
TEST(ImpairRelayNetwork, RepliesCrossBackToTheSender) {
    struct Case {
        const char *name;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"clean way back", {"--back"}},
        {"lossy way back",
         {"--back", "--back-loss", "20", "--back-burst", "5:40", "--back-seed", "9", "--back-delay",
          "20"}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const uint16_t in = free_udp_port();
        Peer sender, receiver, stranger;
        std::vector<std::string> argv = {IMPAIR_RELAY_PATH,
                                         "--in",
                                         std::to_string(in),
                                         "--out",
                                         std::to_string(receiver.port()),
                                         "--back-log",
                                         dir.file("back.log"),
                                         "--idle-exit",
                                         "60000"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        Process relay(argv);
        ASSERT_TRUE(wait_until_bound(in, 5s)) << c.name;
        const uint16_t count = 200;
        for (uint16_t sequence = 0; sequence < count; ++sequence)
            sender.send(in, media(sequence));
        // The receiver answers each datagram where it came from.
        std::vector<uint8_t> datagram;
        sockaddr_in from{};
        std::set<uint16_t> relay_ports;
        for (uint16_t answered = 0; answered < count && receiver.receive(datagram, from, 5s);
             ++answered) {
            EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK)) << c.name;
            relay_ports.insert(ntohs(from.sin_port));
            receiver.send(ntohs(from.sin_port), media(rtp_sequence(datagram.data()), 20));
        }
        ASSERT_EQ(relay_ports.size(), 1u) << c.name;
        const uint16_t relay_port = *relay_ports.begin();
        stranger.send(relay_port, media(9999, 20));
        // Once the relay has read it all, a stop sends what waits at once.
        for (int tries = 0; tries < 1000 && unread_bytes(relay_port) != 0; ++tries)
            std::this_thread::sleep_for(10ms);
        relay.signal(SIGINT);
        const RunResult result = relay.finish(10s);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        std::set<uint16_t> replies;
        while (sender.receive(datagram, from, 200ms)) {
            EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK)) << c.name;
            EXPECT_EQ(ntohs(from.sin_port), in) << c.name;
            replies.insert(rtp_sequence(datagram.data()));
        }
        std::set<uint16_t> expected;
        for (uint16_t sequence = 0; sequence < count; ++sequence)
            expected.insert(sequence);
        std::istringstream log(read_file(dir.file("back.log")));
        size_t drops = 0;
        for (std::string line; std::getline(log, line);)
            if (line.rfind("drop ", 0) == 0) {
                expected.erase(static_cast<uint16_t>(std::stoul(line.substr(5))));
                ++drops;
            }
        EXPECT_EQ(replies, expected) << c.name;
        EXPECT_EQ(drops > 0, c.options.size() > 1) << c.name;
        EXPECT_NE(result.out.find("\nback summary received 200 sent " +
                                  std::to_string(count - drops) + " dropped " +
                                  std::to_string(drops) + " duplicated 0 moved 0 fec 0 "),
                  std::string::npos)
            << c.name << ": " << result.out;
    }
}

} // namespace
