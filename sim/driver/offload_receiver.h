// The driver's side of the socket hand-over: while the sockets are handed over,
// a thread of the driver receives on them, puts the media stream back into
// sequence order, repairs losses with the FEC streams, writes it to the device
// capture and keeps the channel counters that the statistics requests return.
#pragma once

#include "driver/fec_repair.h"
#include "driver/hand_over_channel.h"
#include "driver/media_sequencer.h"
#include "driver/socket_option_guard.h"

#include <poll.h>
#include <sys/socket.h>

namespace boardsim {

struct OffloadSockets {
    int media = -1;
    int fec[2] = {-1, -1};
    bool rtp = false;
};

class OffloadReceiver final : public HandOverChannel, private MediaSequencer::Sink {
  public:
    OffloadReceiver();
    ~OffloadReceiver() override;
    // Starts receiving; the capture descriptor is the session's own.
    void start(const OffloadSockets &sockets, int capture_fd);
    // Stops receiving, hands on what is buffered and lets go of the sockets.
    void stop() override;

    void read_channel_stats(TsdmaChannelStats &stats) override;
    void read_global_stats(TsdmaGlobalStats &stats) override;
    void clear_channel_stats() override;

  private:
    void receive_loop();
    bool take_queued(const pollfd *fds, const int *channels, nfds_t count, int limit);
    uint64_t arrival_ms(const msghdr &message, int64_t realtime_ahead);
    void on_media(const uint8_t *datagram, size_t length, uint64_t now_ms);
    void on_fec(int channel, const uint8_t *datagram, size_t length);
    void learn_packet_size(const uint8_t *payload, size_t length);
    void deliver(const uint8_t *payload, size_t length) override;
    void tune_sockets();
    void give_sockets_back();

    OffloadSockets sockets_;
    // What this thread changed on each socket (media, FEC 1, FEC 2).
    SocketOptionGuard buffers_[3];
    SocketOptionGuard stamping_[3];
    // The stream's own time: when the datagram taken last reached the
    // socket, on the monotonic clock. Only the receiving thread uses it.
    uint64_t stream_ms_ = 0;
    int capture_fd_ = -1;
    // Guarded by lock_, as the counters.
    MediaSequencer sequencer_;
    FecRepair fec_repair_;
    uint32_t media_ssrc_ = 0;
    bool media_seen_ = false;
    uint64_t datagrams_ = 0;
    uint64_t delivered_bytes_ = 0;
};

} // namespace boardsim
