// What the end-to-end tests of tsstreamer --pcr share: a PCR-paced stream of
// our generator on disk, and the PCRs found in what a receiver got.
#pragma once

#include "process.h"
#include "temp_dir.h"
#include "ts_generator.h"

#include <cstdint>
#include <string>
#include <vector>

struct PacedFile {
    explicit PacedFile(const PacedTsConfig &config) : bytes(generate_paced_ts(config)) {
        path = dir.file("paced.ts");
        testing_support::write_file(path, std::string(bytes.begin(), bytes.end()));
    }
    testing_support::TempDir dir;
    std::string path;
    std::vector<uint8_t> bytes;
};

// A PCR of `pid` in a received datagram, with the datagram's arrival.
struct PcrArrival {
    size_t datagram;
    double time;
    int64_t pcr; // 27 MHz
    bool discontinuity;
};

// Parsed independently of the sender's own reading.
inline std::vector<PcrArrival> pcr_arrivals(const std::vector<std::vector<uint8_t>> &datagrams,
                                            const std::vector<double> &times, int pid,
                                            size_t header = 12) {
    std::vector<PcrArrival> found;
    for (size_t d = 0; d < datagrams.size(); ++d)
        for (size_t at = header; at + 188 <= datagrams[d].size(); at += 188) {
            const uint8_t *p = datagrams[d].data() + at;
            if (((p[1] & 0x1F) << 8 | p[2]) != pid || (p[3] & 0x20) == 0 || p[4] < 7 ||
                (p[5] & 0x10) == 0)
                continue;
            const int64_t base = int64_t{p[6]} << 25 | int64_t{p[7]} << 17 | int64_t{p[8]} << 9 |
                                 int64_t{p[9]} << 1 | p[10] >> 7;
            found.push_back(
                {d, times[d], base * 300 + ((p[10] & 1) << 8 | p[11]), (p[5] & 0x80) != 0});
        }
    return found;
}

inline int64_t pcr_ticks_between(int64_t from, int64_t to) {
    const int64_t wrap = (int64_t{1} << 33) * 300;
    return ((to - from) % wrap + wrap) % wrap;
}
