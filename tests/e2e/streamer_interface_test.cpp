// tsstreamer sending to a group on a named interface that is deleted and made
// again (a new index each time): the stream comes back within seconds, with
// one line when sending stops and one when it goes on, in a network namespace
// of its own with a veth pair. The test receives the copies that multicast
// loops back on tx0, joined on it anew each time it is made.
#include "process.h"
#include "temp_dir.h"
#include "ts_generator.h"
#include "udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <regex>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const char *const GROUP = "239.15.0.9";

// Runs `ip` with `args`; an empty string, or what went wrong.
std::string ip(const std::vector<std::string> &args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult result = run(argv, {}, 10s);
    return result.exit_status == 0 ? std::string() : "ip " + args[0] + " failed: " + result.err;
}

std::string make_link() {
    for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{
             {"link", "add", "tx0", "type", "veth", "peer", "name", "rx0"},
             {"address", "add", "10.79.0.1/24", "dev", "tx0"},
             {"link", "set", "rx0", "up"},
             {"link", "set", "tx0", "up"}})
        if (std::string why = ip(command); !why.empty())
            return why;
    return {};
}

// A socket joined to the group on tx0 as it is now.
class GroupReceiver {
  public:
    explicit GroupReceiver(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_aton(GROUP, &address.sin_addr);
        ip_mreqn membership{};
        membership.imr_multiaddr = address.sin_addr;
        membership.imr_ifindex = static_cast<int>(if_nametoindex("tx0"));
        joined_ =
            bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
            setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
        const timeval wait{0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~GroupReceiver() { close(fd_); }
    GroupReceiver(const GroupReceiver &) = delete;
    GroupReceiver &operator=(const GroupReceiver &) = delete;
    bool joined() const { return joined_; }
    // Whether `count` datagrams arrive within `limit`.
    bool receives(int count, std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        uint8_t datagram[2048];
        int got = 0;
        while (got < count && std::chrono::steady_clock::now() < deadline)
            if (recv(fd_, datagram, sizeof datagram, 0) > 0)
                ++got;
        return got == count;
    }

  private:
    int fd_;
    bool joined_ = false;
};

TEST(StreamerInterface, AnInterfaceMadeAgainCarriesTheStreamAgain) {
    if (runs_emulated())
        GTEST_SKIP() << "qemu-user cannot bind a socket to a device";
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: cannot make a network namespace";
    if (unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "cannot make a network namespace: " << strerror(errno);
    ASSERT_EQ(ip({"link", "set", "lo", "up"}), "");
    if (std::string why = make_link(); !why.empty())
        GTEST_SKIP() << "no veth pair here: " << why;
    TempDir dir;
    TsGeneratorConfig config;
    config.packet_count = 7 * 2000;
    const std::vector<uint8_t> file = generate_ts(config);
    write_file(dir.file("sample.ts"), std::string(file.begin(), file.end()));
    const uint16_t port = free_udp_port();
    // 2 Mbit/s: about 190 frames a second, each of which printed its failure
    // while the interface was gone.
    Process streamer({TSSTREAMER_PATH, "-f", dir.file("sample.ts"), "-l", "-b", "2", "-d", GROUP,
                      "-p", std::to_string(port), "-i", "tx0"});
    {
        GroupReceiver receiver(port);
        ASSERT_TRUE(receiver.joined());
        ASSERT_TRUE(receiver.receives(50, 10s));
    }
    for (int again = 1; again <= 2; ++again) {
        SCOPED_TRACE(again);
        ASSERT_EQ(ip({"link", "del", "tx0"}), "");
        ASSERT_TRUE(streamer.wait_for_error_count("; sending again when it is back\n",
                                                  static_cast<size_t>(again), 5s));
        usleep(2500000);
        ASSERT_EQ(make_link(), "");
        GroupReceiver receiver(port);
        ASSERT_TRUE(receiver.joined());
        // Looked for once a second: back within a few.
        EXPECT_TRUE(receiver.receives(50, 6s));
        EXPECT_TRUE(streamer.wait_for_error_count("Sending on interface tx0 again\n",
                                                  static_cast<size_t>(again), 5s));
    }
    streamer.signal(SIGINT);
    const RunResult result = streamer.finish(10s);
    EXPECT_FALSE(result.timed_out);
    // One line each way each time, whichever way the send found it gone
    // (unreachable at first, then a device that is no more).
    const std::regex expected("(Cannot send on interface tx0: (Network is unreachable|No such "
                              "device); sending again when it is back\n"
                              "Sending on interface tx0 again\n){2}");
    EXPECT_TRUE(std::regex_match(result.err, expected)) << result.err;
}

} // namespace
