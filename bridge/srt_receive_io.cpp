// SRT messages in batches, the connection kept, the statistics on time.
#include "srt_receive_io.h"

#include "bridge_settings.h"
#include "health_view.h"

#include <algorithm>

SrtReceiveIo::SrtReceiveIo(SrtConnection &connection, ReceiveIo &system, SrtStatsView &stats,
                           HealthView *health)
    : connection_(connection), system_(system), stats_(stats), health_(health) {
    epoll_ = srt_epoll_create();
}

SrtReceiveIo::~SrtReceiveIo() {
    if (epoll_ >= 0)
        srt_epoll_release(epoll_);
}

// In short steps, so that a stop is seen; the statistics stay on time while
// the stream is quiet. False after a stop or at `until_ns`.
bool SrtReceiveIo::wait_readable(SRTSOCKET socket, int64_t until_ns) {
    if (watched_ != socket) {
        if (watched_ != SRT_INVALID_SOCK)
            srt_epoll_remove_usock(epoll_, watched_);
        const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
        srt_epoll_add_usock(epoll_, socket, &events);
        watched_ = socket;
    }
    for (int64_t now = system_.monotonic_ns(); keep_running != 0 && now < until_ns;
         now = system_.monotonic_ns()) {
        show_stats_when_due();
        // The last step ends at `until_ns`, the loop's timer then on time.
        const int64_t left_ns = until_ns - now;
        const int64_t left_ms = left_ns / 1000000 + (left_ns % 1000000 != 0 ? 1 : 0);
        const auto step_ms =
            static_cast<int>(std::min<int64_t>(left_ms, SrtConnection::WAIT_STEP_MS));
        SRTSOCKET ready[1];
        int ready_count = 1;
        SRTSOCKET broken[1];
        int broken_count = 1;
        if (srt_epoll_wait(epoll_, ready, &ready_count, broken, &broken_count, step_ms, nullptr,
                           nullptr, nullptr, nullptr) > 0)
            return true;
    }
    return false;
}

void SrtReceiveIo::show_stats_when_due() {
    const int64_t now = system_.monotonic_ns();
    if (now >= next_sample_ns_ && (health_ != nullptr || now < next_stats_ns_)) {
        next_sample_ns_ = now + SAMPLE_EVERY_NS;
        stats_.sample(connection_);
    }
    // The analysis's showings are the loop's timer, which these waits end for.
    if (health_ != nullptr || now < next_stats_ns_)
        return;
    next_stats_ns_ = now + SrtStatsView::EVERY_NS;
    stats_.show(connection_, false);
}

int SrtReceiveIo::receive(int, int, int64_t wait_until_ns, std::span<Datagram> batch, int &count) {
    const bool wait = wait_until_ns != NO_WAIT;
    count = 0;
    if (keep_running == 0)
        return 0;
    SRTSOCKET socket = connection_.socket();
    if (socket == SRT_INVALID_SOCK) {
        if (!wait)
            return 0;
        bool fatal = false;
        while (socket == SRT_INVALID_SOCK && keep_running != 0 && !fatal) {
            show_stats_when_due();
            socket = connection_.connected(fatal);
        }
        if (fatal)
            return EINVAL;
        if (socket == SRT_INVALID_SOCK)
            return 0;
    }
    if (wait && !wait_readable(socket, wait_until_ns))
        return 0;
    show_stats_when_due();
    // SRT stamps no arrival: the stream's time for the analysis is when the
    // library handed the messages over, at their delivery time.
    const int64_t arrival_ns = system_.monotonic_ns();
    const size_t most = std::min<size_t>(batch.size(), BATCH);
    for (size_t i = 0; i < most; ++i) {
        const int got =
            srt_recvmsg(socket, reinterpret_cast<char *>(buffers_[i]), MESSAGE_CAPACITY);
        if (got == SRT_ERROR) {
            if (srt_getlasterror(nullptr) != SRT_EASYNCRCV) {
                show_before_drop();
                connection_.drop("has gone: listening again or calling again");
            }
            break;
        }
        Datagram &datagram = batch[i];
        datagram = Datagram{};
        datagram.bytes = buffers_[i];
        datagram.length = got;
        datagram.arrival_ns = arrival_ns;
        ++count;
    }
    return 0;
}

// The counters of a connection are gone with it: its last showing comes
// first, with the analysis one of the analysis's own. A reader of standard
// output that has gone is reported by the loop's next showing, which stops.
void SrtReceiveIo::show_before_drop() {
    if (health_ != nullptr)
        health_->show(system_.monotonic_ns(), false);
    else
        stats_.show(connection_, false);
}

// One path only: the loop never waits on two.
int SrtReceiveIo::wait_for_any(int, int64_t, bool (&ready)[MAX_PATHS]) {
    ready[0] = true;
    return 0;
}
