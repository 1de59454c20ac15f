// The input device's receiving thread while it holds the program's sockets.
#include "driver/offload_receiver.h"

#include "clock.h"
#include "driver/fec_packet.h"
#include "driver/rtp_packet.h"
#include "interpose/real_libc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace boardsim {
namespace {

constexpr size_t DATAGRAM_MAX = 2048;
constexpr int POLL_MS = 10;

uint64_t now_ms() {
    return static_cast<uint64_t>(monotonic_ms());
}

// Where a datagram stands in the order the sender emitted it: media by its
// sequence number, a FEC packet just after the last media packet it protects.
// One that cannot be placed is taken at once.
struct StreamPlace {
    bool known = false;
    uint16_t sequence = 0;
    bool fec = false;
};

StreamPlace place_of(int channel, const uint8_t *datagram, size_t length) {
    StreamPlace place;
    if (channel == TSDMA_CHANNEL_MEDIA) {
        if (length >= RTP_HEADER_BYTES && rtp_version(datagram) == 2) {
            place.known = true;
            place.sequence = rtp_sequence(datagram);
        }
        return place;
    }
    FecView fec;
    if (parse_fec(datagram, length, DATAGRAM_MAX, fec) && fec.na > 0) {
        place.known = true;
        place.fec = true;
        place.sequence = static_cast<uint16_t>(fec.sn_base + fec.offset * (fec.na - 1));
    }
    return place;
}

bool comes_before(const StreamPlace &a, const StreamPlace &b) {
    if (!a.known || !b.known)
        return !a.known;
    const auto ahead = static_cast<int16_t>(a.sequence - b.sequence);
    if (ahead != 0)
        return ahead < 0;
    return !a.fec && b.fec;
}

bool packets_of_size(const uint8_t *payload, size_t length, size_t size) {
    if (length < size || length % size != 0)
        return false;
    for (size_t at = 0; at < length; at += size)
        if (payload[at] != 0x47)
            return false;
    return true;
}

void count_verdict(TsdmaChannelCounters &fec, FecVerdict verdict) {
    switch (verdict) {
    case FecVerdict::ok:
        break;
    case FecVerdict::bad_header:
        ++fec.bad_fec_header;
        break;
    case FecVerdict::bad_row:
        ++fec.bad_fec_row;
        break;
    case FecVerdict::bad_col:
        ++fec.bad_fec_col;
        break;
    case FecVerdict::bad_offset:
        ++fec.bad_fec_offset;
        break;
    }
}

} // namespace

OffloadReceiver::OffloadReceiver()
    : sequencer_(*this, SequencerLimits{}), fec_repair_(sequencer_) {}

OffloadReceiver::~OffloadReceiver() {
    stop();
}

void OffloadReceiver::start(const OffloadSockets &sockets, int capture_fd) {
    sockets_ = sockets;
    capture_fd_ = capture_fd;
    {
        std::lock_guard guard(lock_);
        media_seen_ = false;
        fec_repair_.reset();
        // With FEC the buffer must wait until a lost packet's row and column
        // packets can have come.
        const bool fec = sockets.fec[0] >= 0 || sockets.fec[1] >= 0;
        sequencer_.set_limits(fec ? fec_hold_limits(fec_repair_.shape()) : SequencerLimits{});
    }
    tune_sockets();
    stream_ms_ = 0;
    launch([this] { receive_loop(); });
}

// The board's driver receives in the kernel and does not stall; this thread
// can, on a busy machine, for longer than the program's receive buffer lasts
// at the stream's rate. While the sockets are handed over, their buffers are
// made large enough to ride out such a stall; a buffer that tsfeed --rcvbuf
// already made larger stays as it is.
//
// A gap in the stream is given up when its repair has not come within a
// time. The board's driver sees each datagram as it arrives; this thread may
// take it a second later on a busy machine, so it times the stream by when
// the kernel received each datagram, not by when it got to it.
void OffloadReceiver::tune_sockets() {
    constexpr int STALL_BUFFER_BYTES = 16 << 20;
    const int all[3] = {sockets_.media, sockets_.fec[0], sockets_.fec[1]};
    for (int channel = 0; channel < 3; ++channel)
        if (all[channel] >= 0)
            buffers_[channel].raise(all[channel], SO_RCVBUFFORCE, STALL_BUFFER_BYTES);
    for (int channel = 0; channel < 3; ++channel)
        if (all[channel] >= 0)
            stamping_[channel].set(all[channel], SO_TIMESTAMPNS, 1);
}

// The sockets' own settings go back with them.
void OffloadReceiver::give_sockets_back() {
    for (SocketOptionGuard &buffer : buffers_)
        buffer.give_back();
    for (SocketOptionGuard &stamping : stamping_)
        stamping.give_back();
}

void OffloadReceiver::stop() {
    if (!join())
        return;
    give_sockets_back();
    std::lock_guard guard(lock_);
    fec_repair_.repair_at_end();
    sequencer_.restart();
    if (capture_fd_ >= 0)
        real::close(capture_fd_);
    capture_fd_ = -1;
    sockets_ = OffloadSockets{};
}

void OffloadReceiver::receive_loop() {
    pollfd fds[3];
    int channels[3];
    nfds_t count = 0;
    const int all[3] = {sockets_.media, sockets_.fec[0], sockets_.fec[1]};
    for (int channel = 0; channel < 3; ++channel) {
        if (all[channel] < 0)
            continue;
        fds[count] = {all[channel], POLLIN, 0};
        channels[count++] = channel;
    }
    while (!stopping_) {
        const int ready = poll(fds, count, POLL_MS);
        // Bounded, so that a busy socket cannot starve a stop.
        const bool drained = ready <= 0 || take_queued(fds, channels, count, 768);
        // With every socket empty, what is still missing has waited as long
        // by the clock as by the stream; with datagrams still queued, only
        // the stream's time may give a gap up.
        const uint64_t now = drained ? now_ms() : stream_ms_;
        std::lock_guard guard(lock_);
        sequencer_.on_tick(now);
    }
    // What had arrived before the sockets were taken back, a driver in the
    // kernel would have handled; this thread may be behind it on a busy
    // machine.
    take_queued(fds, channels, count, 1 << 16);
}

// When the kernel received `message`, on the monotonic clock, never before
// the datagram taken last. Without a receive time (an emulator may not pass
// it on), the time it is taken.
uint64_t OffloadReceiver::arrival_ms(const msghdr &message, int64_t realtime_ahead) {
    uint64_t arrival = now_ms();
    const int64_t stamp_ns = arrival_monotonic_ns(message, realtime_ahead);
    if (stamp_ns >= 0)
        arrival = std::min(arrival, static_cast<uint64_t>(stamp_ns / 1000000));
    stream_ms_ = std::max(stream_ms_, arrival);
    return stream_ms_;
}

// Takes up to `limit` queued datagrams in the order the sender emitted them,
// whichever socket they wait on. After this thread has stalled, a FEC packet
// is then handled right after the media it protects: before it, what it
// protects and is still missing is really lost; after later media, a backlog
// could push the gap it fills out of the buffer first.
// Returns whether every socket was emptied.
bool OffloadReceiver::take_queued(const pollfd *fds, const int *channels, nfds_t count, int limit) {
    uint8_t datagram[DATAGRAM_MAX];
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(timespec))];
    // The kernel stamps datagrams on the real-time clock; the sequencer waits
    // on the monotonic one.
    const int64_t realtime_ahead = realtime_ahead_ns();
    for (int taken = 0; taken < limit; ++taken) {
        nfds_t pick = count;
        StreamPlace earliest;
        for (nfds_t i = 0; i < count; ++i) {
            const ssize_t peeked =
                recv(fds[i].fd, datagram, sizeof datagram, MSG_DONTWAIT | MSG_PEEK);
            if (peeked < 0)
                continue;
            const StreamPlace place =
                sockets_.rtp ? place_of(channels[i], datagram, static_cast<size_t>(peeked))
                             : StreamPlace{};
            if (pick == count || comes_before(place, earliest)) {
                pick = i;
                earliest = place;
            }
        }
        if (pick == count)
            return true;
        iovec vector{datagram, sizeof datagram};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(fds[pick].fd, &message, MSG_DONTWAIT);
        if (got < 0)
            return true;
        const uint64_t arrived = arrival_ms(message, realtime_ahead);
        std::lock_guard guard(lock_);
        ++datagrams_;
        if (channels[pick] == TSDMA_CHANNEL_MEDIA)
            on_media(datagram, static_cast<size_t>(got), arrived);
        else
            on_fec(channels[pick], datagram, static_cast<size_t>(got));
    }
    return false;
}

void OffloadReceiver::on_media(const uint8_t *datagram, size_t length, uint64_t now_ms) {
    TsdmaChannelCounters &media = stats_.channels[TSDMA_CHANNEL_MEDIA];
    media.bytes += static_cast<uint32_t>(length);
    if (!sockets_.rtp) {
        stats_.locked = 1;
        learn_packet_size(datagram, length);
        deliver(datagram, length);
        return;
    }
    RtpView rtp;
    if (!parse_rtp(datagram, length, rtp) || rtp.payload_type != RTP_PT_MP2T) {
        ++media.bad_rtp_header;
        return;
    }
    if (media_seen_ && rtp.ssrc != media_ssrc_) {
        // A new sender: its numbering starts afresh.
        sequencer_.restart();
        fec_repair_.drop_packets();
    }
    media_seen_ = true;
    media_ssrc_ = rtp.ssrc;
    stats_.locked = 1;
    learn_packet_size(rtp.payload, rtp.payload_length);
    sequencer_.on_packet(rtp.sequence, rtp.payload, rtp.payload_length, now_ms, rtp.timestamp);
    fec_repair_.repair();
}

void OffloadReceiver::on_fec(int channel, const uint8_t *datagram, size_t length) {
    TsdmaChannelCounters &fec = stats_.channels[channel];
    fec.bytes += static_cast<uint32_t>(length);
    // The column stream comes on port + 2, the row stream on port + 4.
    const FecKind kind = channel == TSDMA_CHANNEL_FEC1 ? FecKind::column : FecKind::row;
    const FecShape before = fec_repair_.shape();
    count_verdict(fec, fec_repair_.on_fec(kind, datagram, length));
    if (fec_repair_.shape() != before)
        sequencer_.set_limits(fec_hold_limits(fec_repair_.shape()));
}

void OffloadReceiver::learn_packet_size(const uint8_t *payload, size_t length) {
    for (const size_t size : {size_t{188}, size_t{204}}) {
        if (packets_of_size(payload, length, size)) {
            stats_.ts_packet_size = static_cast<uint32_t>(size);
            stats_.ts_packets_per_frame = static_cast<uint32_t>(length / size);
            return;
        }
    }
}

void OffloadReceiver::deliver(const uint8_t *payload, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t written = real::write(capture_fd_, payload + done, length - done);
        if (written <= 0) {
            ++stats_.channels[TSDMA_CHANNEL_MEDIA].overrun; // the device did not take it
            return;
        }
        done += static_cast<size_t>(written);
    }
    delivered_bytes_ += length;
}

void OffloadReceiver::read_channel_stats(TsdmaChannelStats &stats) {
    std::lock_guard guard(lock_);
    const SequencerCounters &c = sequencer_.counters();
    TsdmaChannelCounters &media = stats_.channels[TSDMA_CHANNEL_MEDIA];
    media.dropped = c.dropped;
    media.dropped_events = c.dropped_events;
    media.dropped_maxburst = c.dropped_maxburst;
    media.reordered = c.reordered;
    media.duplicated = c.duplicated;
    media.recovered = c.recovered;
    media.lost = c.lost;
    stats_.fec_columns = fec_repair_.shape().columns;
    stats_.fec_rows = fec_repair_.shape().rows;
    stats = stats_;
}

void OffloadReceiver::read_global_stats(TsdmaGlobalStats &stats) {
    std::lock_guard guard(lock_);
    stats = {};
    stats.words[0] = static_cast<uint32_t>(datagrams_);
    stats.words[1] = static_cast<uint32_t>(delivered_bytes_);
    stats.words[2] = static_cast<uint32_t>(delivered_bytes_ >> 32);
    stats.words[3] = running() ? 1 : 0;
}

void OffloadReceiver::clear_channel_stats() {
    std::lock_guard guard(lock_);
    stats_ = {};
    sequencer_.clear_counters();
}

} // namespace boardsim
