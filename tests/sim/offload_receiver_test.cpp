// The offload receiver's thread on real loopback sockets: how long a gap in
// the media stream waits for its repair is timed by when the kernel received
// each datagram, as the board's driver sees them, not by when the thread,
// late on a busy machine, gets to them.
#include "driver/offload_receiver.h"
#include "process.h"
#include "udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using boardsim::OffloadReceiver;
using boardsim::OffloadSockets;
using testing_support::UdpSender;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t TS_PACKET = 188;

// A UDP socket on 127.0.0.1 with kernel receive times on from the start, so
// that what is queued before the hand-over carries its arrival time too.
int stamped_socket(uint16_t &port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return fd;
}

Bytes ts_payload(uint16_t sequence) {
    Bytes payload(TS_PACKET, static_cast<uint8_t>(sequence));
    payload[0] = 0x47;
    return payload;
}

Bytes media_datagram(uint16_t sequence) {
    Bytes d = {0x80,
               33,
               static_cast<uint8_t>(sequence >> 8),
               static_cast<uint8_t>(sequence),
               0,
               0,
               0,
               0, // timestamp 0
               0x12,
               0x34,
               0x56,
               0x78};
    const Bytes payload = ts_payload(sequence);
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// A row FEC packet over media `first` .. `first` + 2: the XOR of their
// payloads; lengths and payload types are equal, so their recoveries are the
// length and the type themselves.
Bytes row_fec_datagram(uint16_t first) {
    Bytes d = {0x80, 96, 0, 1, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x79};
    const Bytes header = {static_cast<uint8_t>(first >> 8),
                          static_cast<uint8_t>(first),
                          0,
                          TS_PACKET, // length recovery
                          33,        // PT recovery
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0, // TS recovery
                          0x40,
                          1, // offset
                          3, // NA
                          0};
    d.insert(d.end(), header.begin(), header.end());
    Bytes xored(TS_PACKET, 0);
    for (uint16_t s = first; s < first + 3; ++s) {
        const Bytes payload = ts_payload(s);
        for (size_t i = 0; i < TS_PACKET; ++i)
            xored[i] ^= payload[i];
    }
    d.insert(d.end(), xored.begin(), xored.end());
    return d;
}

class OffloadReceiverTiming : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testing_support::runs_emulated())
            GTEST_SKIP() << "an emulated receiver gets no kernel receive times";
        sockets.rtp = true;
        sockets.media = stamped_socket(media_port);
        sockets.fec[0] = stamped_socket(column_port);
        sockets.fec[1] = stamped_socket(row_port);
        ASSERT_GE(sockets.media, 0) << strerror(errno);
        ASSERT_GE(sockets.fec[0], 0) << strerror(errno);
        ASSERT_GE(sockets.fec[1], 0) << strerror(errno);
        ASSERT_EQ(pipe2(capture, O_CLOEXEC), 0);
    }
    void TearDown() override {
        for (const int fd : {sockets.media, sockets.fec[0], sockets.fec[1], capture[0]})
            if (fd >= 0)
                close(fd);
    }

    // Hands the sockets over, lets the thread take everything queued and
    // takes them back; returns what reached the capture.
    Bytes run_receiver(OffloadReceiver &receiver) {
        receiver.start(sockets, capture[1]); // the receiver closes the capture at the stop
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        receiver.stop();
        Bytes captured;
        uint8_t buffer[4096];
        ssize_t got = 0;
        while ((got = read(capture[0], buffer, sizeof buffer)) > 0)
            captured.insert(captured.end(), buffer, buffer + got);
        return captured;
    }

    OffloadSockets sockets;
    uint16_t media_port = 0, column_port = 0, row_port = 0;
    int capture[2] = {-1, -1};
    UdpSender sender;
};

Bytes payloads_of(std::initializer_list<uint16_t> sequences) {
    Bytes all;
    for (const uint16_t s : sequences) {
        const Bytes payload = ts_payload(s);
        all.insert(all.end(), payload.begin(), payload.end());
    }
    return all;
}

} // namespace

// Media 0 1 _ 3 4 5 with the row FEC over 2..4 after 4, as the sender puts
// them out. The repair reaches the kernel in time; the thread gets to the
// whole stream only 1.2 s later, longer than a gap may wait for its repair.
TEST_F(OffloadReceiverTiming, RepairsAGapWhoseRepairArrivedInTimeThoughTakenLate) {
    for (const uint16_t s : {0, 1, 3, 4})
        sender.send(media_port, media_datagram(s));
    sender.send(row_port, row_fec_datagram(2));
    sender.send(media_port, media_datagram(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));

    OffloadReceiver receiver;
    const Bytes captured = run_receiver(receiver);
    TsdmaChannelStats stats{};
    receiver.read_channel_stats(stats);
    EXPECT_EQ(stats.channels[0].recovered, 1u);
    EXPECT_EQ(stats.channels[0].lost, 0u);
    EXPECT_EQ(captured, payloads_of({0, 1, 2, 3, 4, 5}));
}

// The same stream, but the kernel received 4 and the repair 1.2 s after the
// gap showed: the board's driver has given 2 up by then, and so must the
// simulator, although it takes all of them at once.
TEST_F(OffloadReceiverTiming, GivesAGapUpWhenItsRepairArrivedTooLate) {
    for (const uint16_t s : {0, 1, 3})
        sender.send(media_port, media_datagram(s));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    sender.send(media_port, media_datagram(4));
    sender.send(row_port, row_fec_datagram(2));
    sender.send(media_port, media_datagram(5));

    OffloadReceiver receiver;
    const Bytes captured = run_receiver(receiver);
    TsdmaChannelStats stats{};
    receiver.read_channel_stats(stats);
    EXPECT_EQ(stats.channels[0].recovered, 0u);
    EXPECT_EQ(stats.channels[0].lost, 1u);
    EXPECT_EQ(captured, payloads_of({0, 1, 3, 4, 5}));
}
