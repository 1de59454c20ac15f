// Two networks, one stream: tsfeed -r receiving the same RTP stream on two
// sockets, merged by sequence number before the RTP checks.
#pragma once

#include "bridge_settings.h"
#include "multicast.h"
#include "path_merger.h"
#include "receive_io.h"
#include "rtp_receiver.h"

#include <cstdint>
#include <cstdio>

struct DualPathSettings {
    uint16_t second_port = 0;
    MulticastSettings second_multicast;
    uint32_t second_from_address = 0; // network order; 0: any sender
    uint16_t second_from_port = 0;    // 0: any port
    int skew_ms = 50;
};

// Whether any of the second path's options was given.
bool dual_path_asked(const BridgeSettings &settings);

// Checks the second path's options against the rest of the command line and
// converts them; on a mistake prints why on `err` and returns false.
bool resolve_dual_path(const BridgeSettings &settings, DualPathSettings &dual, FILE *err);

// The stop's report: one line per path and one for the merge on `err`, and
// with --stats=json one JSON object on `out`.
void report_dual_path(const PathMerger &merger, const uint16_t (&ports)[PathMerger::PATHS],
                      const uint64_t (&other_senders)[PathMerger::PATHS], StatsFormat format,
                      FILE *out, FILE *err);

// The merged stream into the RTP check and the device through the receive
// seam, as the one-path loop does it: device writes, the meter and every
// message go through `io`.
class MergedOutput final : public MergeOutput {
  public:
    explicit MergedOutput(ReceiveIo &io) : io_(io) {}
    bool deliver(const uint8_t *datagram, int length) override;
    // Why delivery stopped: the failed write's result, or EPIPE.
    int result = 0;

  private:
    ReceiveIo &io_;
    RtpReceiverState state_;
};

// The receive mode with two paths; returns its result as receive_udp does.
int receive_dual_path(const BridgeSettings &settings, int16_t port);
