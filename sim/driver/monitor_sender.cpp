// The monitor device's sending thread and the stream it plays.
#include "driver/monitor_sender.h"

#include "interpose/real_libc.h"
#include "state/state_dir.h"
#include "ts_generator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

namespace boardsim {
namespace {

// Plays a buffer of transport stream packets in a loop onto a connected socket. The buffer comes
// from a file or a generator, start() stores it and launches the thread, and the thread sends one
// frame per period against an absolute monotonic deadline. Target, stream and rate are set before
// the launch and read without the lock; the counters are shared with the statistics calls and
// guarded by lock_.
constexpr size_t TS_PACKET = 188;
constexpr size_t PACKETS_PER_FRAME = 7;
constexpr size_t MAX_MONITOR_FILE = 64 << 20;

// The loop, not a single carry, covers periods above one second: at 5000 bit/s a frame of 1316
// bytes takes 2.1056 s, which carries twice.
void advance(timespec &deadline, long nanoseconds) {
    deadline.tv_nsec += nanoseconds;
    while (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
}

void put32(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

} // namespace

std::vector<uint8_t> load_monitor_stream(uint32_t &short_packets) {
    short_packets = 0;
    std::vector<uint8_t> stream;
    const std::string path = state_path(MONITOR_STREAM);
    if (FILE *file = path.empty() ? nullptr : open_state_stream(path, "rbe")) {
        uint8_t chunk[65536];
        size_t got;
        // A file above the cap is cut at 64 MiB, which is 8 bytes past a packet boundary, so it
        // also counts as having a short packet.
        while ((got = fread(chunk, 1, sizeof chunk, file)) > 0 && stream.size() < MAX_MONITOR_FILE)
            stream.insert(stream.end(), chunk, chunk + got);
        fclose(file);
        if (stream.size() % TS_PACKET != 0) {
            short_packets = 1;
            stream.resize(stream.size() - stream.size() % TS_PACKET);
        }
    }
    // Also reached when the file holds less than one whole packet; short_packets then stays 1
    // although the stream is generated.
    if (stream.empty()) {
        TsGeneratorConfig config;
        config.packet_count = 7000;
        stream = generate_ts(config);
    }
    return stream;
}

MonitorSender::~MonitorSender() {
    // The thread uses this object's members, so it must be joined before they are destroyed.
    stop();
}

void MonitorSender::start(const MonitorTarget &target, std::vector<uint8_t> stream, double rate,
                          uint32_t short_packets) {
    target_ = target;
    stream_ = std::move(stream);
    rate_ = rate > 0 ? rate : DEFAULT_MONITOR_RATE;
    {
        std::lock_guard guard(lock_);
        stats_.locked = 1;
        stats_.ts_packet_size = TS_PACKET;
        stats_.ts_packets_per_frame = PACKETS_PER_FRAME;
        stats_.channels[TSDMA_CHANNEL_MEDIA].dropped_short += short_packets;
    }
    // Launched last, because the thread reads the members set above without locking. The stream
    // must not be empty: the loop takes the address of its first byte.
    launch([this] { send_loop(); });
}

void MonitorSender::stop() {
    if (!join())
        return;
    std::lock_guard guard(lock_);
    stats_.locked = 0;
}

void MonitorSender::send_loop() {
    // RTP as a sender of MPEG-2 TS makes it: payload type 33, a 90 kHz
    // timestamp, and an SSRC of its own.
    uint8_t header[12] = {0x80, 33};
    put32(&header[8], 0x4D4F4E00u | static_cast<uint8_t>(target_.source));
    uint16_t sequence = 0;
    const size_t frame_bytes = TS_PACKET * PACKETS_PER_FRAME;
    // At 10 Mbit/s, 1316 bytes give 1,052,800 ns per frame. The RTP header is not counted in the
    // rate.
    const long period_ns = static_cast<long>(static_cast<double>(frame_bytes) * 8e9 / rate_);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    size_t at = 0;
    while (!stopping_) {
        // The last frame before the wrap may be shorter: 10 packets go out as 7 and then 3.
        size_t length = std::min(frame_bytes, stream_.size() - at);
        iovec pieces[2] = {{header, sizeof header}, {&stream_[at], length}};
        const uint32_t timestamp = static_cast<uint32_t>(
            (static_cast<uint64_t>(deadline.tv_sec) * 90000) + deadline.tv_nsec / 11111);
        header[2] = static_cast<uint8_t>(sequence >> 8);
        header[3] = static_cast<uint8_t>(sequence);
        put32(&header[4], timestamp);
        const ssize_t sent = target_.rtp ? writev(target_.media, pieces, 2)
                                         : send(target_.media, &stream_[at], length, 0);
        {
            std::lock_guard guard(lock_);
            ++frames_;
            TsdmaChannelCounters &monitor = stats_.channels[TSDMA_CHANNEL_MEDIA];
            if (sent < 0) {
                ++monitor.dropped; // nobody listening yet, or the network refused it
                if (errno == ENOBUFS || errno == EAGAIN)
                    ++monitor.dropped_overflow;
            } else {
                monitor.monitor_bytes += static_cast<uint32_t>(length);
            }
        }
        // Advances after a failed send too, so a receiver sees the frame as a gap.
        ++sequence;
        at += length;
        if (at >= stream_.size())
            at = 0;
        // Stepping the deadline rather than sleeping for a period keeps delays from adding up;
        // after a stall, overdue frames go out back to back.
        advance(deadline, period_ns);
        while (!stopping_ &&
               clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
}

void MonitorSender::read_channel_stats(TsdmaChannelStats &stats) {
    std::lock_guard guard(lock_);
    stats = stats_;
}

void MonitorSender::read_global_stats(TsdmaGlobalStats &stats) {
    std::lock_guard guard(lock_);
    stats = {};
    // Counts attempts, failed sends included, and wraps at 32 bits.
    stats.words[0] = static_cast<uint32_t>(frames_);
    stats.words[3] = running() ? 1 : 0;
}

void MonitorSender::clear_channel_stats() {
    std::lock_guard guard(lock_);
    // Whether the stream is locked is state, not a count, so it survives the clearing.
    const uint32_t locked = stats_.locked;
    stats_ = {};
    stats_.locked = locked;
}

} // namespace boardsim
