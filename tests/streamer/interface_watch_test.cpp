// Sending through an interface that goes and comes back, or a network that is
// gone for a while: one line each way, at most one look a second, the sockets
// pointed at the interface again, and the frames in between numbered as lost.
#include "fake_io.h"
#include "frame_sender.h"

#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr int MEDIA_SOCKET = 7;
constexpr int COLUMN_SOCKET = 8;
constexpr int ROW_SOCKET = 9;
constexpr int32_t PERIOD = 1052800; // 10 Mbit/s of 188-byte packets, 950 frames a second
constexpr int64_t SECOND = 1000000000;

struct Outage {
    const char *name;
    const char *interface; // "" for none named
    const char *destination;
    int error;            // what the sends answer while it lasts
    int64_t down_for_ns;  // with the interface there again, sends still fail this long
    std::string messages; // standard error of the whole run
    bool multicast;
};

uint16_t sequence_of(const SentDatagram &datagram) {
    return static_cast<uint16_t>(datagram.bytes[2] << 8 | datagram.bytes[3]);
}

// 100 frames, an outage of 10 s (9500 frames), the interface back under a new
// index (sends failing `down_for_ns` more), then 2000 frames.
struct OutageRun {
    explicit OutageRun(const Outage &c) {
        settings.ts_per_frame = 1;
        snprintf(settings.interface_name, sizeof settings.interface_name, "%s", c.interface);
        inet_aton(c.destination, &settings.destination.sin_addr);
        settings.destination.sin_port = htons(5004);
        settings.media_socket = MEDIA_SOCKET;
        settings.column_fec_socket = COLUMN_SOCKET;
        settings.row_fec_socket = ROW_SOCKET;
        testing::internal::CaptureStderr();
        frames(100);
        io.interface_index_now = 0;
        io.failing_sends = c.error;
        frames(9500);
        attempts_while_gone = io.send_attempts - 100;
        io.interface_index_now = 12;
        frames(static_cast<int>(c.down_for_ns / PERIOD));
        io.failing_sends = 0;
        sent_before = io.sent.size();
        frames(2000);
        messages = testing::internal::GetCapturedStderr();
    }
    void frames(int count) {
        const std::vector<uint8_t> packet(188, 0x47);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(queue_ts_packet(path, packet.data(), PERIOD), 0);
    }

    StreamerSettings settings;
    FrameAssembler assembler;
    FakeIo io;
    const FramePath path{settings, assembler, nullptr, io};
    int attempts_while_gone = 0;
    size_t sent_before = 0;
    std::string messages;
};

// At most one look a second for a named interface, no send tried while it
// is not there, and each look that found it pointed the sockets at it again.
void expect_looks_by_name(const Outage &c, const FakeIo &io, int attempts_while_gone) {
    ASSERT_GE(io.interface_lookups.size(), 10u);
    for (size_t i = 1; i < io.interface_lookups.size(); ++i)
        EXPECT_GE(io.interface_lookups[i] - io.interface_lookups[i - 1], SECOND);
    EXPECT_EQ(attempts_while_gone, 1);
    const std::vector<FakeIo::InterfaceCall> one_look =
        c.multicast ? std::vector<FakeIo::InterfaceCall>{{MEDIA_SOCKET, "tx0", true, true},
                                                         {COLUMN_SOCKET, "tx0", false, true},
                                                         {ROW_SOCKET, "tx0", false, true}}
                    : std::vector<FakeIo::InterfaceCall>{{MEDIA_SOCKET, "tx0", true, false}};
    ASSERT_FALSE(io.interface_calls.empty());
    EXPECT_EQ(io.interface_calls.size() % one_look.size(), 0u);
    EXPECT_EQ(std::vector<FakeIo::InterfaceCall>(io.interface_calls.begin(),
                                                 io.interface_calls.begin() +
                                                     static_cast<long>(one_look.size())),
              one_look);
    EXPECT_LE(io.interface_calls.size() / one_look.size(),
              static_cast<size_t>(c.down_for_ns / SECOND + 2));
}

} // namespace

TEST(InterfaceWatch, SendingStopsAndGoesOnWithOneLineEachWay) {
    const Outage cases[] = {
        {"multicast on a deleted interface", "tx0", "239.1.2.3", ENODEV, 0,
         "Cannot send on interface tx0: No such device; sending again when it is back\n"
         "Sending on interface tx0 again\n",
         true},
        {"unicast, the interface back but down for a while", "tx0", "10.1.1.1", ENODEV,
         SECOND * 3 / 2,
         "Cannot send on interface tx0: No such device; sending again when it is back\n"
         "Sending on interface tx0 again\n",
         false},
        {"no interface named, the network unreachable", "", "10.1.1.1", ENETUNREACH, 0,
         "Cannot send to 10.1.1.1:5004: Network is unreachable; sending again when the network "
         "is back\n"
         "Sending to 10.1.1.1:5004 again\n",
         false},
    };
    for (const Outage &c : cases) {
        SCOPED_TRACE(c.name);
        const OutageRun run(c);
        EXPECT_EQ(run.messages, c.messages);
        // The first frame after the outage leaves within a second of the
        // interface being usable again, numbered after every frame that did
        // not leave.
        const std::vector<SentDatagram> &sent = run.io.sent;
        ASSERT_EQ(run.sent_before, 100u);
        ASSERT_GT(sent.size(), run.sent_before);
        const int frames_after_up = static_cast<int>(sent.size() - run.sent_before);
        EXPECT_GE(frames_after_up, 2000 - 951);
        const int missing =
            9500 + static_cast<int>(c.down_for_ns / PERIOD) + 2000 - frames_after_up;
        EXPECT_EQ(static_cast<uint16_t>(sequence_of(sent[run.sent_before]) - sequence_of(sent[99])),
                  missing + 1);
        if (c.interface[0] != '\0') {
            expect_looks_by_name(c, run.io, run.attempts_while_gone);
        } else {
            EXPECT_TRUE(run.io.interface_lookups.empty());
            EXPECT_TRUE(run.io.interface_calls.empty());
            EXPECT_LE(run.attempts_while_gone, 11); // one a second
        }
    }
}

// Other failures are no outage: reported for each frame as before, and the
// stream is not held back. After an outage, one means that the interface is
// back (the send got past it): said once, and every frame is tried again.
TEST(InterfaceWatch, OtherFailuresDoNotStopSending) {
    StreamerSettings settings;
    settings.ts_per_frame = 1;
    snprintf(settings.interface_name, sizeof settings.interface_name, "tx0");
    settings.media_socket = MEDIA_SOCKET;
    FrameAssembler assembler;
    FakeIo io;
    const FramePath path{settings, assembler, nullptr, io};
    const std::vector<uint8_t> packet(188, 0x47);
    io.send_errors = {EMSGSIZE, EMSGSIZE, 0};
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(queue_ts_packet(path, packet.data(), PERIOD), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot send on socket: Message too long\nCannot send on socket: Message too long\n");
    EXPECT_EQ(io.sent.size(), 1u);
    EXPECT_TRUE(io.interface_lookups.empty());

    // Gone for half a second; the look a second after the stop finds it.
    io.failing_sends = ENODEV;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(queue_ts_packet(path, packet.data(), PERIOD), 0);
    io.failing_sends = 0;
    io.send_errors = {EMSGSIZE};
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(queue_ts_packet(path, packet.data(), PERIOD), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot send on interface tx0: No such device; sending again when it is back\n"
              "Sending on interface tx0 again\n"
              "Cannot send on socket: Message too long\n");
    // From the look on, every frame is tried: the refused one, then the
    // ones that went out.
    EXPECT_GT(io.sent.size(), 400u);
    EXPECT_EQ(io.send_attempts, 3 + 1 + 1 + static_cast<int>(io.sent.size() - 1));
}
