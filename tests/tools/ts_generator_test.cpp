#include "ts_generator.h"

#include <gtest/gtest.h>
#include <set>

TEST(TsGenerator, DeterministicAndWellFormed) {
    for (const size_t packet_size : {size_t{188}, size_t{204}}) {
        TsGeneratorConfig config;
        config.packet_count = 50;
        config.packet_size = packet_size;
        const auto stream = generate_ts(config);
        ASSERT_EQ(stream.size(), 50 * packet_size);
        EXPECT_EQ(stream, generate_ts(config));
        std::set<int> controls;
        for (size_t at = 0; at < stream.size(); at += packet_size) {
            EXPECT_EQ(stream[at], 0x47);
            controls.insert((stream[at + 3] >> 4) & 3);
        }
        EXPECT_EQ(controls, (std::set<int>{0, 1, 2, 3}));
    }
}

TEST(TsGenerator, ContinuityCountersAdvanceOnPayloadOnly) {
    TsGeneratorConfig config;
    config.packet_count = 40;
    const auto stream = generate_ts(config);
    int last_cc[8192];
    std::fill(std::begin(last_cc), std::end(last_cc), -1);
    for (size_t at = 0; at < stream.size(); at += 188) {
        const int pid = ((stream[at + 1] & 0x1F) << 8) | stream[at + 2];
        const int control = (stream[at + 3] >> 4) & 3;
        const int cc = stream[at + 3] & 0x0F;
        if (last_cc[pid] >= 0 && pid != 0x1FFF) {
            const int expected = (control & 1) ? (last_cc[pid] + 1) & 0x0F : last_cc[pid];
            EXPECT_EQ(cc, expected) << "PID " << pid;
        }
        if (control & 1)
            last_cc[pid] = cc;
        else if (last_cc[pid] < 0)
            last_cc[pid] = cc;
    }
}
