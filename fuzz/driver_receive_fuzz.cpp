// The simulated driver's media path: RTP parsing and the receive buffer, with
// datagrams and clock ticks from the input.
#include "delivery_counter.h"
#include "fuzz_input.h"
#include "driver/media_sequencer.h"
#include "driver/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::DeliveryCounter sink;
    boardsim::MediaSequencer sequencer(sink, boardsim::SequencerLimits{16, 20});
    uint64_t now = 0;
    size_t accepted = 0;
    for (const auto &datagram : fuzzing::length_prefixed(data, size)) {
        now += datagram.empty() ? 7 : datagram[0] % 5;
        boardsim::RtpView rtp;
        if (boardsim::parse_rtp(datagram.data(), datagram.size(), rtp)) {
            if (rtp.payload < datagram.data() ||
                rtp.payload + rtp.payload_length > datagram.data() + datagram.size())
                __builtin_trap();
            sequencer.on_packet(rtp.sequence, rtp.payload, rtp.payload_length, now);
            ++accepted;
        }
        sequencer.on_tick(now);
    }
    sequencer.flush();
    // Every packet that was taken in comes out once at most.
    if (sink.delivered > accepted)
        __builtin_trap();
    return 0;
}
