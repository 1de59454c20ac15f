// The receive loop's RTP checks and sequence rules, datagram by datagram.
#include "rtp_receiver.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Passes hand-built RTP packets one after another to check_rtp_datagram and checks the payload
// offset, or -1, returned for each, along with the messages written. One RtpReceiverState lasts
// for a whole feed call, so the SSRC lock and the expected sequence number carry over from
// datagram to datagram and their order matters; the next call starts afresh. The defaults of
// packet give a header that is accepted, version 2 with payload type 33 and no CSRC, so a test
// changes just the field it is about.
std::vector<uint8_t> packet(uint16_t sequence, size_t payload = 188,
                            uint32_t ssrc_bytes = 0x04030201, uint8_t first = 0x80,
                            uint8_t second = 33) {
    // SSRC bytes are given in wire order, most significant first.
    std::vector<uint8_t> p = {first,
                              second,
                              static_cast<uint8_t>(sequence >> 8),
                              static_cast<uint8_t>(sequence),
                              0,
                              0,
                              0,
                              0,
                              static_cast<uint8_t>(ssrc_bytes >> 24),
                              static_cast<uint8_t>(ssrc_bytes >> 16),
                              static_cast<uint8_t>(ssrc_bytes >> 8),
                              static_cast<uint8_t>(ssrc_bytes)};
    // The payload is added behind the 12 header bytes; a payload of 0 leaves the bare header.
    p.resize(p.size() + payload, 0x47);
    return p;
}

struct Outcome {
    std::vector<int> offsets; // per datagram: payload offset or -1
    std::string messages;
};

Outcome feed(const std::vector<std::vector<uint8_t>> &datagrams) {
    RtpReceiverState state;
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    StreamSink messages(stream);
    Outcome outcome;
    for (const auto &d : datagrams)
        outcome.offsets.push_back(
            check_rtp_datagram(state, d.data(), static_cast<int>(d.size()), messages));
    // open_memstream sets the text pointer on a flush or close, so the text is copied after this.
    // The buffer then belongs to the caller, hence the free.
    fclose(stream);
    outcome.messages = text;
    free(text);
    return outcome;
}

std::vector<std::vector<uint8_t>> stream(std::initializer_list<int> sequences) {
    std::vector<std::vector<uint8_t>> out;
    for (const int s : sequences)
        out.push_back(packet(static_cast<uint16_t>(s)));
    return out;
}

// The default SSRC goes out as bytes 04 03 02 01 and is read least significant first, which gives
// 0x1020304.
const std::string LOCK = "New ssrc = 0x1020304 - LOCKED\n";

} // namespace

TEST(RtpReceiver, SequenceRules) {
    struct Case {
        std::initializer_list<int> sequences;
        std::vector<int> offsets;
        std::string messages;
    };
    // A gap costs the packet that reveals it, and the expectation then follows that packet: 13
    // instead of 12 is refused, but 14 is taken. This holds backwards too: after 12, a repeated 11
    // is refused and sets the expectation to 12, so 13 is refused as well.
    const Case cases[] = {
        // The first packet after a lock is taken whatever its number.
        {{10, 11, 13, 14}, {12, 12, -1, 12}, LOCK + "RTP lost packets: expect seqno 12 got 13\n"},
        {{10, 11, 12, 11, 13},
         {12, 12, 12, -1, -1},
         LOCK + "RTP lost packets: expect seqno 13 got 11\n"
                "RTP lost packets: expect seqno 12 got 13\n"},
        {{65534, 65535, 0, 1}, {12, 12, 12, 12}, LOCK},
        // Starting at 0 matches the initial expectation: the first later gap is silent.
        {{0, 1, 5, 6, 9}, {12, 12, 12, 12, -1}, LOCK + "RTP lost packets: expect seqno 7 got 9\n"},
    };
    for (const Case &c : cases) {
        const Outcome outcome = feed(stream(c.sequences));
        EXPECT_EQ(outcome.offsets, c.offsets) << *c.sequences.begin();
        EXPECT_EQ(outcome.messages, c.messages) << *c.sequences.begin();
    }
}

TEST(RtpReceiver, BadHeadersLeaveTheStateAlone) {
    // The low four bits of 0x8F announce 15 CSRC words of 4 bytes: 12 + 60 = 72, more than the 12
    // + 48 bytes present.
    std::vector<uint8_t> csrc15 = packet(5, 48, 0x04030201, 0x8F); // 60 bytes, header 72
    // One byte short of the fixed header, though its first byte would pass the version check.
    std::vector<uint8_t> tiny(11, 0x80);
    const Outcome outcome = feed({
        packet(10),
        {},
        {0x80},
        tiny,
        packet(11, 188, 0x04030201, 0x40),       // version 1
        packet(11, 188, 0x04030201, 0x80, 0x60), // payload type 96
        csrc15,
        packet(11),
    });
    // The last packet, 11, is taken because 11 is still the number expected after 10. Had one of
    // the refused datagrams moved the expectation, it would be reported as a gap.
    EXPECT_EQ(outcome.offsets, (std::vector<int>{12, -1, -1, -1, -1, -1, -1, 12}));
    EXPECT_EQ(outcome.messages, LOCK + "Length 0 less than fixed header 12\n"
                                       "Length 1 less than fixed header 12\n"
                                       "Length 11 less than fixed header 12\n"
                                       "RTP version 1 is not 2\n"
                                       "RTP paytype 96 is not 33\n"
                                       "RTP hlen 72 is bigger than 60\n");
}

TEST(RtpReceiver, HeaderVariants) {
    // The low bits of 0x82 count two CSRC words, so the payload starts at 12 + 2 * 4 = 20.
    std::vector<uint8_t> with_csrc = packet(1, 200, 0x04030201, 0x82); // 2 CSRC: header 20
    // The top bit of the second byte is the marker; the payload type in the lower seven bits is
    // still 33.
    std::vector<uint8_t> marker = packet(2, 188, 0x04030201, 0x80, 0x80 | 33);
    std::vector<uint8_t> extension = packet(3, 188, 0x04030201, 0x90); // written as payload
    std::vector<uint8_t> empty = packet(4, 0);
    const Outcome outcome = feed({with_csrc, marker, extension, empty, packet(5)});
    // The packet without payload gives -1 but still counts in the sequence: 5 is taken after 4
    // with no loss reported. This differs from a bad header, which leaves the expectation where it
    // was.
    EXPECT_EQ(outcome.offsets, (std::vector<int>{20, 12, 12, -1, 12}));
    EXPECT_EQ(outcome.messages, LOCK + "RTP packet length 0 (hlen 12)\n");
}

TEST(RtpReceiver, SsrcLockAndChange) {
    const Outcome outcome = feed({
        packet(1, 188, 0),          // all-zero SSRC matches the initial lock: never announced
        packet(2, 188, 0x01020000), // bytes 01 02 00 00 read least significant first
        packet(50, 188, 0x01020000),
        packet(60, 188, 0x0A0B0C0D), // new sender: next mismatch is silent again
        packet(61, 188, 0x0A0B0C0D),
        packet(90, 188, 0x0A0B0C0D),
    });
    EXPECT_EQ(outcome.offsets, (std::vector<int>{12, 12, 12, 12, 12, -1}));
    // Each lock lets one mismatch pass in silence. 2 was the number expected, so the lock on 0x201
    // still has its allowance when 50 arrives instead of 3. The lock on 0xd0c0b0a spends its own
    // on 60, so 90 is refused and reported. Leaving the initial zero SSRC gives no line about a
    // change.
    EXPECT_EQ(outcome.messages, "New ssrc = 0x201 - LOCKED\n"
                                "RTP ssrc 0x201 changed to 0xd0c0b0a\n"
                                "New ssrc = 0xd0c0b0a - LOCKED\n"
                                "RTP lost packets: expect seqno 62 got 90\n");
}
