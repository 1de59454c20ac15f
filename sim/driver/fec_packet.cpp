// The simulator's own reading of FEC packets (kept apart from the product's
// on purpose: it checks what the product sends).
#include "driver/fec_packet.h"

#include "driver/rtp_packet.h"

namespace boardsim {

bool parse_fec(const uint8_t *datagram, size_t length, size_t max_payload, FecView &view) {
    RtpView rtp;
    if (!parse_rtp(datagram, length, rtp) || rtp.payload_type != RTP_PT_FEC)
        return false;
    if (rtp.payload_length <= FEC_HEADER_BYTES ||
        rtp.payload_length - FEC_HEADER_BYTES > max_payload)
        return false;
    const uint8_t *h = rtp.payload;
    if (fec_n_bit(h) || fec_type(h) != 0 || fec_index(h) != 0 || fec_mask(h) != 0 ||
        fec_sn_base_ext(h) != 0 || fec_offset(h) == 0 || fec_na(h) == 0)
        return false;
    view.sn_base = fec_sn_base(h);
    view.length_recovery = fec_length_recovery(h);
    view.pt_recovery = fec_pt_recovery(h);
    view.ts_recovery = fec_ts_recovery(h);
    view.d_bit = fec_d_bit(h);
    view.offset = fec_offset(h);
    view.na = fec_na(h);
    view.payload = h + FEC_HEADER_BYTES;
    view.payload_length = rtp.payload_length - FEC_HEADER_BYTES;
    return true;
}

} // namespace boardsim
