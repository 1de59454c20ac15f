// The check-write-count step that every receive path shares.
#include "payload_delivery.h"

#include "bridge.h"

#include <cerrno>

bool PayloadDelivery::admit(const Datagram &datagram) {
    return admit_datagram(datagram, rtp_, capacity(), dropped_, io_.messages());
}

bool PayloadDelivery::deliver_payload(const uint8_t *datagram, int length) {
    int payload_at = 0;
    if (rtp_) {
        payload_at = check_rtp_datagram(rtp_state_, datagram, length, io_.messages());
        if (payload_at < 0)
            return true;
    }
    return write_payload(datagram + payload_at, length - payload_at);
}

bool PayloadDelivery::write_payload(const uint8_t *bytes, int length) {
    const ssize_t written = io_.write_device(bytes, static_cast<size_t>(length));
    if (written != length) {
        result_ = report_failed_write(io_.messages(), length, written);
        return false;
    }
    if (tap_ != nullptr)
        tap_->written(bytes, length, arrival_ns_);
    if (!io_.count_written(static_cast<uint32_t>(written))) {
        io_.messages().say("%s", STATISTICS_OUTPUT_CLOSED);
        result_ = EPIPE;
        return false;
    }
    return true;
}

void PayloadDelivery::report_dropped() {
    ::report_dropped(dropped_, capacity(), io_.messages());
}
