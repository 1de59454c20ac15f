// The test stream generators: well-formed, deterministic, and paced by PCRs
// that tell when each packet is due.
#include "ts_generator.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include <vector>

// Checks two generators of MPEG transport streams by parsing the bytes they return, without files
// or sockets. Each test fills in a configuration, generates a stream and walks it packet by
// packet. For the paced generator, pcrs_of first reduces a stream to its clock samples and their
// packet positions; the tests then compare the time the clock tells with the time the packets take
// at the configured rate.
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
            // These two bits say what follows the header: 1 payload, 2 adaptation field, 3 both, 0
            // reserved. All four must occur within the 50 packets, the reserved one too.
            controls.insert((stream[at + 3] >> 4) & 3);
        }
        EXPECT_EQ(controls, (std::set<int>{0, 1, 2, 3}));
    }
}

TEST(TsGenerator, ContinuityCountersAdvanceOnPayloadOnly) {
    TsGeneratorConfig config;
    config.packet_count = 40;
    const auto stream = generate_ts(config);
    // A PID has 13 bits, hence 8192 slots. -1 marks a PID not seen yet.
    int last_cc[8192];
    std::fill(std::begin(last_cc), std::end(last_cc), -1);
    for (size_t at = 0; at < stream.size(); at += 188) {
        const int pid = ((stream[at + 1] & 0x1F) << 8) | stream[at + 2];
        const int control = (stream[at + 3] >> 4) & 3;
        const int cc = stream[at + 3] & 0x0F;
        // The first packet of a PID has nothing to be compared with, and the counter of null
        // packets (0x1FFF) carries no meaning.
        if (last_cc[pid] >= 0 && pid != 0x1FFF) {
            // Four bits, so 15 is followed by 0. A packet without payload repeats the last value.
            const int expected = (control & 1) ? (last_cc[pid] + 1) & 0x0F : last_cc[pid];
            EXPECT_EQ(cc, expected) << "PID " << pid;
        }
        if (control & 1)
            last_cc[pid] = cc;
        else if (last_cc[pid] < 0)
            last_cc[pid] = cc;
    }
}

namespace {

// The index counts packets of every PID, so the distance between two samples gives the bits sent
// between them. The value is in ticks of 27 MHz.
struct Pcr {
    size_t index;
    uint64_t value;
    bool discontinuity;
};

std::vector<Pcr> pcrs_of(const std::vector<uint8_t> &stream, int pid) {
    std::vector<Pcr> found;
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
        const uint8_t *p = &stream[at];
        // Byte 5 holds the adaptation field's flags only if that field is present, so its bit is
        // tested first.
        if ((((p[1] & 0x1F) << 8) | p[2]) != pid || (p[3] & 0x20) == 0 || (p[5] & 0x10) == 0)
            continue;
        // The base has 33 bits: four whole bytes and the top bit of the fifth.
        const uint64_t base = uint64_t{p[6]} << 25 | uint64_t{p[7]} << 17 | uint64_t{p[8]} << 9 |
                              uint64_t{p[9]} << 1 | p[10] >> 7;
        // The base runs at 90 kHz and the 9-bit extension at 27 MHz: a base of 90000 gives
        // 27000000 ticks, one second.
        found.push_back({at / 188, base * 300 + ((p[10] & 1u) << 8 | p[11]), (p[5] & 0x80) != 0});
    }
    return found;
}

// Bits per second between two PCRs, from the packets between them.
double rate_between(const Pcr &from, const Pcr &to) {
    const double seconds = static_cast<double>((to.value - from.value) % TSGEN_PCR_WRAP) / 27e6;
    // 80 packets in 40 ms are 80 * 1504 / 0.04, about 3.008 Mbit/s. The two PCRs must differ, as
    // their distance is the divisor.
    return static_cast<double>(to.index - from.index) * 188 * 8 / seconds;
}

} // namespace

TEST(PacedTsGenerator, PcrsTellWhenEachPacketIsDue) {
    PacedTsConfig config;
    config.seconds = 2.0;
    const auto constant = generate_paced_ts(config);
    EXPECT_EQ(constant, generate_paced_ts(config));
    EXPECT_NEAR(static_cast<double>(constant.size()), 2.0 * 3e6 / 8, 188);
    const auto pcrs = pcrs_of(constant, TSGEN_PCR_PID);
    // Two seconds with a PCR every 40 ms.
    ASSERT_EQ(pcrs.size(), 50u);
    for (size_t i = 1; i < pcrs.size(); ++i) {
        // Every 40 ms, give or take the packets that were due at that moment.
        EXPECT_NEAR(static_cast<double>(pcrs[i].value - pcrs[i - 1].value) / 27e6, 0.040, 0.002);
        EXPECT_NEAR(rate_between(pcrs[i - 1], pcrs[i]), 3e6, 3e6 * 0.02);
    }

    config.rate_mbps = 2.0;
    config.max_rate_mbps = 8.0;
    const auto variable = pcrs_of(generate_paced_ts(config), TSGEN_PCR_PID);
    // Both start outside any possible rate, so the first pair replaces them.
    double lowest = 1e12, highest = 0.0;
    for (size_t i = 1; i < variable.size(); ++i) {
        lowest = std::min(lowest, rate_between(variable[i - 1], variable[i]));
        highest = std::max(highest, rate_between(variable[i - 1], variable[i]));
    }
    EXPECT_NEAR(lowest, 2e6, 0.2e6);
    EXPECT_NEAR(highest, 8e6, 0.4e6);
}

TEST(PacedTsGenerator, WrapDiscontinuityAndPrograms) {
    PacedTsConfig config;
    config.seconds = 1.0;
    config.pcr_start = TSGEN_PCR_WRAP - 27000000 / 2; // wraps after 0.5 s
    // At 3 Mbit/s packet 1500 is due after about 0.75 s, well clear of the wrap at 0.5 s.
    config.discontinuity_packet = 1500;
    config.programs = 2;
    const auto stream = generate_paced_ts(config);
    const auto pcrs = pcrs_of(stream, TSGEN_PCR_PID);
    int wraps = 0, flagged = 0;
    for (size_t i = 1; i < pcrs.size(); ++i) {
        // Tested before the wrap, so that the jump is not counted as one.
        if (pcrs[i].discontinuity) {
            ++flagged;
            EXPECT_GE(pcrs[i].index, 1500u);
            EXPECT_LT(pcrs[i - 1].index, 1500u);
            const uint64_t step =
                (pcrs[i].value - pcrs[i - 1].value + TSGEN_DISCONTINUITY_JUMP) % TSGEN_PCR_WRAP;
            EXPECT_NEAR(static_cast<double>(step) / 27e6, 0.040, 0.002); // an hour back
        } else if (pcrs[i].value < pcrs[i - 1].value) {
            ++wraps;
            // The packet's position gives the time. The tolerance has to cover one PCR interval of
            // 40 ms.
            EXPECT_NEAR(static_cast<double>(pcrs[i].index) * 188 * 8 / 3e6, 0.5, 0.05);
        }
    }
    EXPECT_EQ(wraps, 1);
    EXPECT_EQ(flagged, 1);
    // The second program's PCRs run at half the speed of the first's.
    const auto second = pcrs_of(stream, TSGEN_SECOND_PCR_PID);
    ASSERT_EQ(second.size(), pcrs.size());
    // 25 PCRs span 24 intervals, 0.96 s, of which half is 0.48 s.
    EXPECT_NEAR(static_cast<double>(second.back().value - second.front().value) / 27e6, 0.48, 0.01);
    // Without the tables, no packet may carry PID 0.
    config.psi = false;
    const auto bare = generate_paced_ts(config);
    for (size_t at = 0; at < bare.size(); at += 188)
        EXPECT_NE((((bare[at + 1] & 0x1F) << 8) | bare[at + 2]), 0) << "a PAT at " << at;
}
