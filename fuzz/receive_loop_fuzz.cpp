// The receive loop itself through its I/O seam: datagrams in, device writes
// and messages out, rate-limited as on the real system. The first byte picks
// the mode (bit 0: RTP; bit 1 with it: two paths merged, each receive taking
// the next datagrams for the path it asks, with a skew window of 4 ms times
// bits 2-7); the rest is the datagrams, each cut at the receive's capacity as
// the socket would.
#include "bridge_settings.h"
#include "console_sink.h"
#include "fuzz_input.h"
#include "rate_limited_sink.h"
#include "receive_io.h"
#include "receive_loop.h"

#include <algorithm>
#include <cstdio>

namespace {

int64_t fuzz_now_ns = 0;

// Formats every message and queues it in a backlog that is emptied now and
// then, so that the ring wraps and fills as on a slow console.
class BacklogSink final : public MessageSink {
  protected:
    void write(const char *format, va_list arguments) override {
        char text[512];
        const int length = vsnprintf(text, sizeof text, format, arguments);
        if (length < 0)
            return;
        backlog_.push(text, static_cast<size_t>(length) < sizeof text ? length : sizeof text - 1);
        if (++count_ % 7 == 0) {
            const char *bytes = nullptr;
            backlog_.consume(backlog_.peek(bytes));
        }
    }

  private:
    MessageBacklog backlog_;
    unsigned count_ = 0;
};

class FuzzReceiveIo final : public ReceiveIo {
  public:
    FuzzReceiveIo(std::vector<std::vector<uint8_t>> datagrams, bool rtp)
        : datagrams_(std::move(datagrams)), rtp_(rtp) {}
    // As many datagrams at a time as the first byte of each batch's first
    // datagram tells, so that batches of every size come.
    int receive(int, int capacity, int64_t, std::span<Datagram> batch, int &count) override {
        count = 0;
        if (next_ == datagrams_.size())
            return 5; // EIO: the end of the input ends the mode
        const std::vector<uint8_t> &first = datagrams_[next_];
        const size_t most = std::min(batch.size(), first.empty() ? size_t{1} : first[0] % 33u + 1);
        while (static_cast<size_t>(count) < most && next_ < datagrams_.size()) {
            const std::vector<uint8_t> &d = datagrams_[next_++];
            const size_t length = d.size() < static_cast<size_t>(capacity) ? d.size() : capacity;
            uint8_t *buffer = buffers_[count];
            std::copy(d.begin(), d.begin() + static_cast<long>(length), buffer);
            Datagram &datagram = batch[static_cast<size_t>(count++)];
            datagram = Datagram{};
            datagram.bytes = buffer;
            datagram.length = static_cast<int>(length);
            datagram.truncated = length < d.size();
        }
        return 0;
    }
    // Only two paths wait here: both are ready while datagrams are left.
    int wait_for_any(int, int64_t, bool (&ready)[MAX_PATHS]) override {
        if (next_ == datagrams_.size())
            return 5;
        ready[0] = ready[1] = true;
        return 0;
    }
    int64_t monotonic_ns() override { return fuzz_now_ns += 1000; }
    void sleep_until(int64_t deadline_ns) override { fuzz_now_ns = deadline_ns; }
    ssize_t write_device(const uint8_t *bytes, size_t length) override {
        // Raw mode writes whole TS packets only, never a cut datagram.
        if (!rtp_) {
            const size_t size = length % 188 == 0 ? 188 : 204;
            if (length % size != 0)
                __builtin_trap();
            for (size_t at = 0; at < length; at += size)
                if (bytes[at] != 0x47)
                    __builtin_trap();
        }
        if (length > 2048)
            __builtin_trap();
        return static_cast<ssize_t>(length);
    }
    bool count_written(uint32_t) override { return true; }
    MessageSink &messages() override { return limited_; }

  private:
    std::vector<std::vector<uint8_t>> datagrams_;
    size_t next_ = 0;
    bool rtp_;
    uint8_t buffers_[BATCH][MAX_CAPACITY];
    BacklogSink sink_;
    // As on the real system: the rate limit in front of the queued console.
    RateLimitedSink limited_{sink_, [] { return fuzz_now_ns; }};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const bool rtp = (data[0] & 1) != 0;
    FuzzReceiveIo io(fuzzing::length_prefixed(data + 1, size - 1), rtp);
    keep_running = 1;
    fuzz_now_ns = 0;
    if (!rtp || (data[0] & 2) == 0) {
        receive_datagrams(io, rtp);
        return 0;
    }
    const NetworkPath paths[MAX_PATHS];
    PathMerger merger(static_cast<int64_t>(data[0] >> 2) * 4000);
    uint64_t other_senders[MAX_PATHS] = {};
    receive_datagrams(io, true, std::span(paths, MAX_PATHS), &merger, other_senders);
    return 0;
}
