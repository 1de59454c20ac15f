// ts_health_count [MBPS [file|none]]: the stream-health analysis alone over a
// paced stream (2 s at MBPS, default 20; PAT and PMT every 100 ms, a PCR
// every 40 ms), as datagrams of 7 packets at their arrival times, or with
// "file" as a file read 8 KiB at a time ("none": not at all, for the cost of
// the rest, the analysis's construction included); prints the packets taken. For an instruction
// count of TsHealth::take under callgrind, which a timed benchmark's many iterations would only
// slow.
#include "ts_generator.h"
#include "ts_health.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char **argv) {
    PacedTsConfig config;
    config.seconds = 2.0;
    config.rate_mbps = argc > 1 ? strtod(argv[1], nullptr) : 20.0;
    const std::vector<uint8_t> bytes = generate_paced_ts(config);
    const auto health = std::make_unique<TsHealth>();
    const std::string mode = argc > 2 ? argv[2] : "datagrams";
    if (mode == "none")
        return printf("%zu bytes\n", bytes.size()) < 0;
    const bool file = mode == "file";
    constexpr size_t DATAGRAM = 7 * 188;
    const auto datagram_ns = static_cast<int64_t>(DATAGRAM * 8 * 1000 / config.rate_mbps);
    size_t packets = 0;
    int64_t now = 0;

    constexpr size_t READ = 43 * 188; // the whole packets of an 8 KiB read
    for (size_t at = 0; file && at + READ <= bytes.size(); at += READ)
        packets += health->take_file(bytes.data() + at, READ, 188);
    for (size_t at = 0; !file && at + DATAGRAM <= bytes.size(); at += DATAGRAM, now += datagram_ns)
        packets += health->take(bytes.data() + at, DATAGRAM, 188, now);
    printf("%zu packets, %llu cc errors\n", packets,
           static_cast<unsigned long long>(health->counters().cc_error));
    return 0;
}
