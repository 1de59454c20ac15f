// The streamer's frames over SRT.
#include "srt_output.h"

#include "srt_connection.h"
#include "srt_log.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Beyond the latency: time for the last retransmissions.
constexpr int DRAIN_MARGIN_MS = 2000;

// tsstreamer has no stop flag: a signal ends it.
volatile sig_atomic_t always_running = 1;

class SrtStreamerIo final : public StreamerIo {
  public:
    SrtStreamerIo(const SrtEndpoint &endpoint, StreamerIo &system)
        : connection_(endpoint, true, &always_running), system_(system),
          drain_ms_(endpoint.url.latency_ms + DRAIN_MARGIN_MS) {}
    // At the end of the file the last frames are still on their way.
    ~SrtStreamerIo() {
        connection_.drain(drain_ms_);
        report_sent();
    }
    SrtStreamerIo(const SrtStreamerIo &) = delete;
    SrtStreamerIo &operator=(const SrtStreamerIo &) = delete;

    int send_datagram(int socket, const iovec *pieces, int count) override;
    int64_t monotonic_ns() override { return system_.monotonic_ns(); }
    int sleep_until(int64_t deadline_ns) override { return system_.sleep_until(deadline_ns); }
    void sleep_seconds(unsigned seconds) override { system_.sleep_seconds(seconds); }
    long draw_random() override { return system_.draw_random(); }
    uint32_t wall_clock_seconds() override { return system_.wall_clock_seconds(); }
    // SRT sends on a socket of the library's own: no interface is watched.
    unsigned interface_index(const char *name) override { return system_.interface_index(name); }
    int send_on_interface(int, const char *, bool, bool) override { return 0; }

  private:
    void report_sent();

    SrtConnection connection_;
    StreamerIo &system_;
    int drain_ms_;
    char message_[MAX_TS_PER_FRAME * TS_PACKET_SIZE_RS];
};

// The frame is one message; a peer that has gone is waited for and the
// frame sent to the next.
int SrtStreamerIo::send_datagram(int, const iovec *pieces, int count) {
    size_t length = 0;
    for (int i = 0; i < count; ++i) {
        if (length + pieces[i].iov_len > sizeof message_)
            return EMSGSIZE;
        memcpy(message_ + length, pieces[i].iov_base, pieces[i].iov_len);
        length += pieces[i].iov_len;
    }
    for (;;) {
        bool fatal = false;
        const SRTSOCKET socket = connection_.connected(fatal);
        if (fatal || socket == SRT_INVALID_SOCK)
            return EINVAL;
        if (srt_sendmsg(socket, message_, static_cast<int>(length), -1, 0) != SRT_ERROR)
            return 0;
        // A full send buffer is a slow peer, not a lost one.
        if (srt_getlasterror(nullptr) == SRT_EASYNCSND)
            continue;
        connection_.drop("has gone: waiting for the receiver again");
    }
}

// The receiver finds a loss by the gap before a later packet: the last
// packets lost, with nothing after them, it never asks for again, and they
// stay unacknowledged here. Only the sender can tell.
void SrtStreamerIo::report_sent() {
    const SRTSOCKET socket = connection_.socket();
    SRT_TRACEBSTATS stats{};
    size_t blocks = 0;
    if (socket == SRT_INVALID_SOCK || srt_bstats(socket, &stats, 0) != 0 ||
        srt_getsndbuffer(socket, &blocks, nullptr) < 0)
        return;
    srt_say("SRT: sent %lld packets, retransmitted %d, dropped %d, unacknowledged at the end %zu",
            static_cast<long long>(stats.pktSentTotal), stats.pktRetransTotal,
            stats.pktSndDropTotal, blocks);
}

SrtEndpoint srt_endpoint;
alignas(SrtStreamerIo) unsigned char srt_io_storage[sizeof(SrtStreamerIo)];
SrtStreamerIo *srt_io = nullptr;

} // namespace

int settle_srt_output(StreamerSettings &settings) {
    if (settings.srt_url == nullptr) {
        if (settings.srt_passphrase_path == nullptr)
            return 0;
        fprintf(stderr, "--srt-passphrase-file goes with --srt.\n");
        return 1;
    }
    if (settings.fec_columns > 0) {
        fprintf(stderr, "-F cannot be given with --srt: SRT repairs losses by itself, by "
                        "retransmission.\n");
        return 1;
    }
    if (settings.drop_threshold > 0) {
        fprintf(stderr, "-e cannot be given with --srt: SRT would repair the frames it drops; "
                        "impair the link instead.\n");
        return 1;
    }
    if (!parse_srt_url(settings.srt_url, srt_endpoint.url, stderr))
        return 1;
    if (settings.srt_passphrase_path != nullptr &&
        !read_srt_passphrase(settings.srt_passphrase_path, srt_endpoint.passphrase, stderr))
        return 1;
    srt_endpoint.dscp = settings.dscp;
    // SRT messages carry the TS packets alone.
    settings.use_rtp = 0;
    return 0;
}

StreamerIo *open_srt_output(const StreamerSettings &, StreamerIo &system) {
    if (!SrtConnection::start_library())
        return nullptr;
    // Made once, here rather than as a local static, whose guard is in the C++
    // runtime library. It is ended at exit, and before libsrt's own statics,
    // which were made when the library was loaded: the last frames drain.
    srt_io = new (srt_io_storage) SrtStreamerIo(srt_endpoint, system);
    atexit([] { srt_io->~SrtStreamerIo(); });
    return srt_io;
}
