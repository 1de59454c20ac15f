// Cost of protecting one media frame with row and column FEC: one XOR pass
// into the row, one into the column, and an FEC packet whenever one is due
// (sent into a sink that discards it).
#include "fec_generator.h"

#include <benchmark/benchmark.h>
#include <memory>

namespace {

class DiscardingIo final : public StreamerIo {
  public:
    int send_datagram(int, const iovec *pieces, int) override {
        benchmark::DoNotOptimize(pieces[1].iov_base);
        return 0;
    }
    int64_t monotonic_ns() override { return 0; }
    int sleep_until(int64_t) override { return 0; }
    void sleep_seconds(unsigned) override {}
    long draw_random() override { return 0; }
    uint32_t wall_clock_seconds() override { return 0; }
    unsigned interface_index(const char *) override { return 1; }
    int send_on_interface(int, const char *, bool, bool) override { return 0; }
};

void fec_add_frame_bench(benchmark::State &state) {
    StreamerSettings settings;
    // The frame length picks the packet size: 7 x 188 or 7 x 204 bytes.
    settings.wire_packet_size = static_cast<int>(state.range(0)) / MAX_TS_PER_FRAME;
    settings.fec_columns = 10;
    settings.fec_rows = 10;
    const auto fec = std::make_unique<FecState>();
    init_fec_state(*fec, 0, 1000);
    alignas(16) uint8_t frame[FRAME_BUFFER_SIZE] = {};
    const int length = frame_payload_length(settings);
    for (int i = 0; i < length; ++i)
        frame[i] = static_cast<uint8_t>(i * 31 + 7);
    DiscardingIo io;
    uint16_t sequence = 0;
    for (auto _ : state) {
        fec_add_frame(settings, *fec, io, frame, length, sequence++);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    state.SetLabel("-F 10:10");
}

} // namespace

BENCHMARK(fec_add_frame_bench)->Arg(1316)->Arg(1428);
