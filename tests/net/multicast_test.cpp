// The multicast options' check, the join at start-up and its backoff.
#include "group_membership.h"
#include "multicast.h"
#include "multicast_sending.h"
#include "string_sink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <net/if.h>
#include <string>
#include <vector>

namespace {

struct Resolved {
    bool ok;
    MulticastSettings settings;
    std::string err;
};

// Runs the check with its error stream directed into memory, so that tests can compare the message
// text exactly.
Resolved resolve(const MulticastOptions &options) {
    Resolved resolved{};
    char *text = nullptr;
    size_t size = 0;
    FILE *err = open_memstream(&text, &size);
    resolved.ok = resolve_multicast_options(options, resolved.settings, err);
    // The text and size of a memory stream are valid only after a flush or close, so this must
    // come before the text is read.
    fclose(err);
    resolved.err = text;
    // The buffer belongs to the caller once the stream is closed. It is freed only after the
    // string has taken its copy.
    free(text);
    return resolved;
}

uint32_t address(const char *dotted) {
    return inet_addr(dotted);
}

} // namespace

TEST(MulticastOptions, AcceptedOptionsBecomeSettings) {
    // Without options the group is 0 and the TTL is -1. 0 would not do for an absent TTL, because
    // it is a valid value with a meaning of its own.
    const Resolved none = resolve({});
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.settings.group, 0u);
    EXPECT_EQ(none.settings.ttl, -1);
    EXPECT_EQ(none.settings.interface_index, 0u);

    // The options are given in the order group, source, interface, TTL.
    const Resolved ssm = resolve({"232.1.2.3", "10.9.8.7", "lo", "16"});
    ASSERT_TRUE(ssm.ok) << ssm.err;
    EXPECT_EQ(ssm.settings.group, address("232.1.2.3"));
    EXPECT_EQ(ssm.settings.source, address("10.9.8.7"));
    EXPECT_EQ(ssm.settings.interface_index, if_nametoindex("lo"));
    EXPECT_STREQ(ssm.settings.interface_name, "lo");
    EXPECT_EQ(ssm.settings.ttl, 16);

    for (const char *group : {"224.0.0.1", "239.255.255.255"})
        EXPECT_TRUE(resolve({group, nullptr, nullptr, nullptr}).ok) << group;

    // A receiver's interface may come later: the join looks it up by name.
    const Resolved later = resolve({"239.1.1.1", nullptr, "nosuchif9", nullptr});
    ASSERT_TRUE(later.ok) << later.err;
    // Index 0 is never a real interface, so it marks the name as not found yet. The name is kept
    // for the later lookup. Without a group the same unknown name is an error, as the table of
    // mistakes below shows.
    EXPECT_EQ(later.settings.interface_index, 0u);
    EXPECT_STREQ(later.settings.interface_name, "nosuchif9");
}

// The delay doubles from 100 ms up to 800; the next step would be 1600 and is held at 1000.
TEST(GroupJoin, BackoffGrowsToOnceASecond) {
    JoinBackoff backoff;
    std::vector<int> delays;
    for (int attempt = 0; attempt < 7; ++attempt)
        delays.push_back(backoff.next_delay_ms());
    EXPECT_EQ(delays, (std::vector<int>{100, 200, 400, 800, 1000, 1000, 1000}));
}

// The first list can clear by itself once an interface, address or route appears. Waiting cannot
// cure the errors in the second, so they must not be retried.
TEST(GroupJoin, OnlyAMissingNetworkIsWaitedFor) {
    for (const int error : {ENODEV, ENXIO, EADDRNOTAVAIL, ENETDOWN, ENETUNREACH})
        EXPECT_TRUE(network_not_there_yet(error)) << strerror(error);
    for (const int error : {EINVAL, ENOBUFS, EPERM, EBADF, ENOPROTOOPT})
        EXPECT_FALSE(network_not_there_yet(error)) << strerror(error);
}

// Any other failure ends the start at once, with its message and no wait.
TEST(GroupJoin, OtherFailuresEndTheStartAtOnce) {
    MulticastSettings settings;
    settings.group = address("239.1.1.1");
    settings.interface_name = "lo";
    StringSink sink;
    GroupMembership membership;
    // The descriptor -1 makes the join fail with EBADF, which is not among the errors that are
    // waited for. The default StopSignal takes no part in ending the call.
    EXPECT_EQ(membership.join_at_start(-1, settings, sink, StopSignal{}),
              GroupMembership::Start::failed);
    EXPECT_EQ(sink.text, "Cannot join multicast group 239.1.1.1 on lo: Bad file descriptor\n");
}

TEST(MulticastOptions, MistakesAreNamedBeforeAnythingOpens) {
    const struct {
        MulticastOptions options;
        const char *message;
    } cases[] = {
        {{"10.0.0.1", nullptr, nullptr, nullptr},
         "--group 10.0.0.1: not an IPv4 multicast group address\n"},
        {{"240.0.0.1", nullptr, nullptr, nullptr},
         "--group 240.0.0.1: not an IPv4 multicast group address\n"},
        {{"group", nullptr, nullptr, nullptr},
         "--group group: not an IPv4 multicast group address\n"},
        // The C library's short and octal forms name another address.
        {{"239.1.2", nullptr, nullptr, nullptr},
         "--group 239.1.2: not an IPv4 multicast group address\n"},
        {{"0357.1.1.1", nullptr, nullptr, nullptr},
         "--group 0357.1.1.1: not an IPv4 multicast group address\n"},
        {{"239.1.1.1 ", nullptr, nullptr, nullptr},
         "--group 239.1.1.1 : not an IPv4 multicast group address\n"},
        {{"239.1.1.1", "10.1", nullptr, nullptr}, "--source 10.1: not an IPv4 unicast address\n"},
        {{nullptr, "10.0.0.1", nullptr, nullptr},
         "--source 10.0.0.1: give the group with --group\n"},
        {{"239.1.1.1", "239.1.1.2", nullptr, nullptr},
         "--source 239.1.1.2: not an IPv4 unicast address\n"},
        {{"239.1.1.1", "0.0.0.0", nullptr, nullptr},
         "--source 0.0.0.0: not an IPv4 unicast address\n"},
        {{nullptr, nullptr, "nosuchif9", nullptr},
         "--interface nosuchif9: no such network interface\n"},
        {{nullptr, nullptr, nullptr, "256"}, "--ttl 256: give a TTL from 0 to 255\n"},
        {{nullptr, nullptr, nullptr, "1x"}, "--ttl 1x: give a TTL from 0 to 255\n"},
        {{nullptr, nullptr, nullptr, "-1"}, "--ttl -1: give a TTL from 0 to 255\n"},
        {{nullptr, nullptr, "lo", "0"},
         "--ttl 0: the stream stays on this host, it cannot leave on --interface lo\n"},
        {{"239.1.1.1", nullptr, "nosuchif9", "0"},
         "--ttl 0: the stream stays on this host, it cannot leave on --interface nosuchif9\n"},
    };
    for (const auto &c : cases) {
        const Resolved resolved = resolve(c.options);
        EXPECT_FALSE(resolved.ok) << c.message;
        // The whole text is compared, so each mistake must give exactly one message line.
        EXPECT_EQ(resolved.err, c.message);
    }
}

// One rule for TTL 0 in every sender: the loopback interface only, and no
// interface named with it.
TEST(MulticastSending, TtlZeroLeavesOnLoopbackOnly) {
    // An empty interface name counts as none. With TTL 0 even "lo" is refused when it is named:
    // the loopback interface is chosen by the TTL alone.
    const struct {
        int ttl;
        const char *interface_name;
        bool allowed;
        const char *leaves_on; // nullptr: the system's choice
    } cases[] = {
        {0, nullptr, true, "lo"},  {0, "", true, "lo"},          {0, "eth1", false, "lo"},
        {0, "lo", false, "lo"},    {1, nullptr, true, nullptr},  {1, "", true, nullptr},
        {1, "eth1", true, "eth1"}, {-1, nullptr, true, nullptr}, {255, "lo", true, "lo"},
    };
    for (const auto &c : cases) {
        // A null name cannot be appended to a std::string, so it is replaced before the text is
        // built.
        const std::string trace = std::to_string(c.ttl) + " " +
                                  (c.interface_name != nullptr ? c.interface_name : "(none)");
        EXPECT_EQ(ttl_allows_interface(c.ttl, c.interface_name), c.allowed) << trace;
        // This call does not refuse anything: for TTL 0 with eth1 it still answers "lo". Only
        // ttl_allows_interface() tells that the combination is not allowed.
        const char *leaves_on = outgoing_interface(c.ttl, c.interface_name);
        // Compares the names as text, since equal names may be different pointers, and turns null
        // into a word because a std::string cannot be built from it.
        EXPECT_EQ(leaves_on != nullptr ? std::string(leaves_on) : "(system)",
                  c.leaves_on != nullptr ? std::string(c.leaves_on) : "(system)")
            << trace;
    }
}
