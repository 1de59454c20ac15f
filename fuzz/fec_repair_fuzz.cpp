// The simulated driver's FEC receive and repair path: media and FEC datagrams
// from the input, in any order, into the receive buffer and the repairer.
#include "driver/fec_repair.h"
#include "delivery_counter.h"
#include "fuzz_input.h"
#include "driver/media_sequencer.h"
#include "driver/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::DeliveryCounter sink;
    boardsim::MediaSequencer sequencer(sink, boardsim::fec_hold_limits({}));
    boardsim::FecRepair repair(sequencer);
    uint64_t now = 0;
    for (const auto &piece : fuzzing::length_prefixed(data, size)) {
        if (piece.empty())
            continue;
        // The first byte says where the datagram came from.
        const uint8_t *datagram = piece.data() + 1;
        const size_t length = piece.size() - 1;
        now += piece[0] >> 2;
        switch (piece[0] & 3) {
        case 0: {
            boardsim::RtpView rtp;
            if (boardsim::parse_rtp(datagram, length, rtp) && rtp.payload_type == 33) {
                sequencer.on_packet(rtp.sequence, rtp.payload, rtp.payload_length, now);
                repair.repair();
            }
            break;
        }
        case 1:
            repair.on_fec(boardsim::FecKind::column, datagram, length);
            sequencer.set_limits(boardsim::fec_hold_limits(repair.shape()));
            break;
        case 2:
            repair.on_fec(boardsim::FecKind::row, datagram, length);
            sequencer.set_limits(boardsim::fec_hold_limits(repair.shape()));
            break;
        default:
            sequencer.on_tick(now);
            break;
        }
    }
    sequencer.flush();
    return 0;
}
