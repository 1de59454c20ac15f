// The simulator's own reading of RTP headers (independent of the product's).
#include "driver/rtp_packet.h"

namespace boardsim {

// Checks an RTP datagram's variable-length parts front to back, each against the length before it
// is read, and fills the view only on success; the payload points into the caller's datagram.
bool parse_rtp(const uint8_t *datagram, size_t length, RtpView &view) {
    if (length < RTP_HEADER_BYTES || rtp_version(datagram) != 2)
        return false;
    size_t header = RTP_HEADER_BYTES + 4 * static_cast<size_t>(rtp_csrc_count(datagram));
    if (rtp_extension(datagram)) {
        if (length < header + 4)
            return false;
        const size_t words =
            static_cast<size_t>((datagram[header + 2] << 8) | datagram[header + 3]);
        // The extension's length excludes its own 4 bytes: 2 words add 12.
        header += 4 + 4 * words;
    }
    if (length < header)
        return false;
    size_t end = length;
    if (rtp_padding(datagram)) {
        const size_t padding = datagram[length - 1];
        // The padding count includes its own byte, so zero is invalid; padding may fill everything
        // after the header, leaving an empty payload.
        if (padding == 0 || padding > length - header)
            return false;
        end -= padding;
    }
    view.sequence = rtp_sequence(datagram);
    view.timestamp = rtp_timestamp(datagram);
    view.ssrc = rtp_ssrc(datagram);
    view.payload_type = rtp_payload_type(datagram);
    view.payload = datagram + header;
    view.payload_length = end - header;
    return true;
}

} // namespace boardsim
