// The frame period at the combined file and stuffing speed.
#include "streamer_startup.h"

#include <gtest/gtest.h>

TEST(FramePeriod, WholeFrameAtTheCombinedSpeedTruncated) {
    // 7 x 188 x 8 = 10528 bits at 10 Mbit/s take 1052800 ns. The longest period here, 1.1424 s,
    // still fits int32_t.
    const struct {
        int ts_per_frame, wire_packet_size;
        double bandwidth, stuffing;
        int32_t period;
    } cases[] = {
        {7, 188, 10.0, 0.0, 1052800},
        {7, 188, 10.0, 10.0, 526400}, // stuffing shares the frame slots
        {7, 188, 3.0, 0.0, 3509333},  // 3509333.33 truncated
        {1, 188, 100.0, 0.0, 15040},
        {7, 204, 0.01, 0.0, 1142400000}, // more than a second
        {7, 204, 50.0, 0.0, 228480},
    };
    for (const auto &c : cases) {
        StreamerSettings settings;
        settings.ts_per_frame = c.ts_per_frame;
        settings.wire_packet_size = c.wire_packet_size;
        settings.bandwidth_mbps = c.bandwidth;
        settings.stuffing_mbps = c.stuffing;
        EXPECT_EQ(compute_frame_period(settings), c.period) << c.bandwidth << " " << c.stuffing;
    }
}
