// The packets of a written stream, whatever the writes' lengths, into the
// stream-health analysis.
#include "health_tap.h"

#include <algorithm>
#include <cstring>

namespace {

bool syncs_at(const uint8_t *bytes, size_t length, size_t spacing) {
    // At least two packet starts must agree; a single sync byte could be chance.
    if (length < 2 * spacing)
        return false;
    for (size_t at = 0; at < length; at += spacing)
        if (bytes[at] != TS_SYNC_BYTE)
            return false;
    return true;
}

// The bytes past the last whole packet; the sizes are constants so that the
// board's CPU, which has no divide instruction, multiplies instead.
size_t past_whole_packets(size_t length, int size) {
    return size == TS_PACKET_SIZE ? length % TS_PACKET_SIZE : length % TS_PACKET_SIZE_RS;
}

} // namespace

int tell_packet_size(const uint8_t *bytes, size_t length) {
    if (syncs_at(bytes, length, TS_PACKET_SIZE))
        return TS_PACKET_SIZE;
    if (syncs_at(bytes, length, TS_PACKET_SIZE_RS))
        return TS_PACKET_SIZE_RS;
    return TS_PACKET_SIZE;
}

HealthTap::HealthTap(const TsHealthLimits &limits) : health_(std::make_unique<TsHealth>(limits)) {}

void HealthTap::written(const uint8_t *bytes, int length, int64_t arrival_ns) {
    if (length <= 0)
        return;
    // Kept in a member because analyse() reads it, however many calls later the packet is handed
    // on.
    arrival_ns_ = arrival_ns;
    last_input_ns_ = arrival_ns;
    take(bytes, static_cast<size_t>(length));
}

void HealthTap::written_file(const uint8_t *bytes, size_t length, int64_t now_ns) {
    file_ = true;
    last_input_ns_ = now_ns;
    take(bytes, length);
}

void HealthTap::tick(int64_t now_ns) {
    if (!file_)
        health_->tick(now_ns);
}

void HealthTap::take(const uint8_t *bytes, size_t length) {
    bytes_ += length;
    // Until the size is told, bytes only collect in held_, and nothing reaches the analysis before
    // SIZE_PROBE of them or finish().
    if (size_ != 0) {
        cut(bytes, length);
        return;
    }
    const size_t room = std::min(length, SIZE_PROBE - held_count_);
    memcpy(held_ + held_count_, bytes, room);
    held_count_ += room;
    if (held_count_ < SIZE_PROBE)
        return;
    finish();
    // The probe has been cut by now, so the remainder of this write follows it in stream order.
    cut(bytes + room, length - room);
}

// Does nothing once the size is told, so a cut packet still held at the end is not analysed.
void HealthTap::finish() {
    if (size_ != 0)
        return;
    size_ = tell_packet_size(held_, held_count_);
    const size_t probe = held_count_;
    // Cleared before cut(), which would otherwise take the probe for the beginning of a cut
    // packet.
    held_count_ = 0;
    // held_ is about to hold the cut packet: the probe goes through a copy.
    uint8_t probed[SIZE_PROBE];
    memcpy(probed, held_, probe);
    cut(probed, probe);
}

void HealthTap::cut(const uint8_t *bytes, size_t length) {
    const auto size = static_cast<size_t>(size_);
    // With 188-byte packets, 80 bytes held and a write of 1316, the first 108 complete the held
    // packet; of the other 1208, six packets (1128) go on directly and 80 are held again.
    if (held_count_ > 0) {
        const size_t part = std::min(size - held_count_, length);
        memcpy(held_ + held_count_, bytes, part);
        held_count_ += part;
        bytes += part;
        length -= part;
        if (held_count_ < size)
            return;
        analyse(held_, size);
        held_count_ = 0;
    }
    const size_t rest = past_whole_packets(length, size_);
    if (length > rest)
        analyse(bytes, length - rest);
    // held_ is empty here, and the rest is shorter than one packet, so it fits.
    memcpy(held_, bytes + (length - rest), rest);
    held_count_ = rest;
}

void HealthTap::analyse(const uint8_t *bytes, size_t length) {
    if (file_)
        health_->take_file(bytes, length, size_);
    else
        health_->take(bytes, length, size_, arrival_ns_);
}
