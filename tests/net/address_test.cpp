// ADDR[:PORT] as every option that names a sender reads it.
#include "address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// One text and what both parsers make of it. The sender parser is the stricter one: no row has it
// accept what parse_address_port refuses.
struct Case {
    const char *text;
    bool format_ok;      // parse_address_port
    bool sender_ok;      // parse_sender_address
    // Null when parse_address_port refuses the text. Rows refused only as a sender still give the
    // address, since the plain parser must deliver it.
    const char *address; // when accepted
    // 0 means that the text named no port. An explicit ":0" is refused, so the two cannot be
    // confused.
    uint16_t port;
};

const Case CASES[] = {
    {"192.0.2.7", true, true, "192.0.2.7", 0},
    {"192.0.2.7:5004", true, true, "192.0.2.7", 5004},
    {"10.0.0.1:1", true, true, "10.0.0.1", 1},
    {"10.0.0.1:65535", true, true, "10.0.0.1", 65535},
    {"255.255.255.255:9", true, true, "255.255.255.255", 9},
    // Well formed, but no datagram comes from there.
    {"0.0.0.0", true, false, "0.0.0.0", 0},
    {"239.1.1.1:5004", true, false, "239.1.1.1", 5004},
    {"224.0.0.1", true, false, "224.0.0.1", 0},
    // The port, when a colon is there.
    {"10.0.0.1:0", false, false, nullptr, 0},
    {"10.0.0.1:65536", false, false, nullptr, 0},
    {"10.0.0.1:99999999999999999999", false, false, nullptr, 0},
    {"10.0.0.1:", false, false, nullptr, 0},
    {"10.0.0.1:+80", false, false, nullptr, 0},
    {"10.0.0.1:-1", false, false, nullptr, 0},
    {"10.0.0.1: 80", false, false, nullptr, 0},
    {"10.0.0.1:80x", false, false, nullptr, 0},
    {"10.0.0.1:80:81", false, false, nullptr, 0},
    {"10.0.0.1:0x50", false, false, nullptr, 0},
    // The address: dotted quads only.
    {"", false, false, nullptr, 0},
    {":5004", false, false, nullptr, 0},
    {"10.1", false, false, nullptr, 0},
    {"10.1:5004", false, false, nullptr, 0},
    {"0x7f.0.0.1", false, false, nullptr, 0},
    {"010.0.0.1", false, false, nullptr, 0},
    {"256.0.0.1", false, false, nullptr, 0},
    {" 10.0.0.1", false, false, nullptr, 0},
    {"10.0.0.1 ", false, false, nullptr, 0},
    {"localhost:5004", false, false, nullptr, 0},
    {"100.100.100.100100:1", false, false, nullptr, 0},
};

} // namespace

TEST(AddressPort, EachTextIsReadOrRefusedAsAWhole) {
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.text);
        // A refused text leaves the result as it was.
        AddressPort parsed{1, 2};
        // The values 1 and 2 match no accepted row, so both a missed assignment and a stray one
        // show up below.
        AddressPort sender{1, 2};
        EXPECT_EQ(parse_address_port(c.text, parsed), c.format_ok);
        EXPECT_EQ(parse_sender_address(c.text, sender), c.sender_ok);
        const AddressPort expected =
            c.address != nullptr ? AddressPort{inet_addr(c.address), c.port} : AddressPort{1, 2};
        EXPECT_EQ(parsed.address, expected.address);
        EXPECT_EQ(parsed.port, expected.port);
        const AddressPort expected_sender = c.sender_ok ? expected : AddressPort{1, 2};
        EXPECT_EQ(sender.address, expected_sender.address);
        EXPECT_EQ(sender.port, expected_sender.port);
    }
}

TEST(AddressPort, OnlyTheMulticastRangeIsMulticast) {
    const struct {
        const char *address;
        bool multicast;
    } cases[] = {
        {"223.255.255.255", false}, {"224.0.0.0", true},  {"239.255.255.255", true},
        {"240.0.0.0", false},       {"127.0.0.1", false}, {"0.0.0.0", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_multicast_address(inet_addr(c.address)), c.multicast) << c.address;
}
