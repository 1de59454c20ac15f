// tsstreamer's playback of a TS file from the input: sync bytes, adaptation
// fields, the PID table, stuffing, frame assembly and FEC, against a system
// stand-in that sends nowhere and never sleeps.
#include "fec_generator.h"
#include "frame_sender.h"
#include "playback.h"
#include "streamer_io.h"
#include "streamer_settings.h"

#include <cstdio>

namespace {

class NowhereIo final : public StreamerIo {
  public:
    int send_datagram(int, const iovec *pieces, int count) override {
        size_t bytes = 0;
        for (int i = 0; i < count; ++i)
            bytes += pieces[i].iov_len;
        if (bytes > 28 + 1428)
            __builtin_trap(); // no datagram is larger than a FEC header and a full frame
        return 0;
    }
    int64_t monotonic_ns() override { return now_ += 1000; }
    int sleep_until(int64_t deadline_ns) override {
        now_ = deadline_ns;
        return 0;
    }
    void sleep_seconds(unsigned) override {}
    long draw_random() override { return random_ = (random_ * 1103515245 + 12345) & 0x7FFFFFFF; }
    uint32_t wall_clock_seconds() override { return 1700000000; }
    unsigned interface_index(const char *) override { return 1; }
    int send_on_interface(int, const char *, bool, bool) override { return 0; }

  private:
    int64_t now_ = 0;
    long random_ = 1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    // The first four bytes choose the settings, the rest is the file.
    StreamerSettings settings;
    settings.ts_per_frame = 1 + data[0] % 7;
    settings.file_packet_size = (data[0] & 0x80) ? 204 : 188;
    settings.wire_packet_size = (data[0] & 0x40) ? 204 : 188;
    settings.use_rtp = (data[1] & 1) == 0;
    settings.verbose = (data[1] >> 1) & 1;
    settings.stuffing_mbps = static_cast<double>(data[1] >> 2) / 8.0;
    settings.drop_threshold = static_cast<int32_t>(data[2]) << 23;
    const int columns = 1 + data[3] % 20;
    const int rows = 4 + (data[3] >> 5);
    const bool with_fec = columns * rows <= 100 && (data[2] & 1) != 0;
    static FecState fec;
    if (with_fec) {
        settings.fec_columns = columns;
        settings.fec_rows = rows;
        settings.fec_skew = data[2] >> 6;
        init_fec_state(fec, settings.fec_skew, 1700000000);
    }
    FILE *file = fmemopen(const_cast<uint8_t *>(data + 4), size - 4, "rb");
    if (file == nullptr)
        return 0;
    NowhereIo io;
    FrameAssembler assembler;
    const FramePath path{settings, assembler, with_fec ? &fec : nullptr, io};
    play_file(path, file, 100000);
    fclose(file);
    return 0;
}
