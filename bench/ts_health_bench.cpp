// Cost of the stream-health analysis per TS packet: a 20 Mbit/s stream with
// PAT and PMT every 100 ms and a PCR every 40 ms, taken as datagrams of 7
// packets at their arrival times, and as a file read 64 KiB at a time.
#include "ts_generator.h"
#include "ts_health.h"

#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr double RATE_MBPS = 20.0;
constexpr size_t DATAGRAM = 7 * 188;

std::vector<uint8_t> stream() {
    PacedTsConfig config;
    config.seconds = 2.0;
    config.rate_mbps = RATE_MBPS;
    return generate_paced_ts(config);
}

// The time per TS packet, in seconds.
void per_packet(benchmark::State &state, int packets) {
    state.counters["per_packet"] = benchmark::Counter(
        packets, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ts_health_datagram_bench(benchmark::State &state) {
    const std::vector<uint8_t> bytes = stream();
    const size_t datagrams = bytes.size() / DATAGRAM;
    const auto health = std::make_unique<TsHealth>();
    const auto datagram_ns = static_cast<int64_t>(DATAGRAM * 8 * 1000 / RATE_MBPS);
    int64_t now = 0;
    size_t next = 0;
    // The stream starts again every 2 s: one break in its counters and PCRs.
    for (auto _ : state) {
        benchmark::DoNotOptimize(health->take(bytes.data() + next * DATAGRAM, DATAGRAM, 188, now));
        now += datagram_ns;
        next = next + 1 == datagrams ? 0 : next + 1;
    }
    per_packet(state, 7);
}

void ts_health_file_bench(benchmark::State &state) {
    const std::vector<uint8_t> bytes = stream();
    const size_t read = 348 * 188; // 64 KiB of whole packets
    const auto health = std::make_unique<TsHealth>();
    size_t at = 0;
    for (auto _ : state) {
        if (at + read > bytes.size())
            at = 0;
        benchmark::DoNotOptimize(health->take_file(bytes.data() + at, read, 188));
        at += read;
    }
    per_packet(state, 348);
}

} // namespace

BENCHMARK(ts_health_datagram_bench);
BENCHMARK(ts_health_file_bench);
