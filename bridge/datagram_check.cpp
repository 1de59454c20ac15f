// Whole datagrams of whole TS packets only.
#include "datagram_check.h"

namespace {

constexpr int TS_PACKET = 188;
constexpr int TS_PACKET_WITH_PARITY = 204;
constexpr uint8_t TS_SYNC = 0x47;

// The packet size a raw datagram of `length` bytes is made of, or 0. No
// datagram up to the receive buffer's size is a multiple of both.
int packet_size_of(int length) {
    if (length % TS_PACKET == 0)
        return TS_PACKET;
    if (length % TS_PACKET_WITH_PARITY == 0)
        return TS_PACKET_WITH_PARITY;
    return 0;
}

} // namespace

bool admit_datagram(const Datagram &datagram, bool rtp, int capacity, DroppedDatagrams &dropped,
                    MessageSink &messages) {
    if (datagram.truncated) {
        ++dropped.too_long;
        messages.say("Datagram longer than %d bytes dropped\n", capacity);
        return false;
    }
    if (rtp)
        return true; // an RTP payload need not be whole packets
    const int packet_size = packet_size_of(datagram.length);
    if (packet_size == 0) {
        ++dropped.not_whole_packets;
        messages.say("Datagram of %d bytes dropped: not whole TS packets\n", datagram.length);
        return false;
    }
    for (int at = 0; at < datagram.length; at += packet_size) {
        if (datagram.bytes[at] != TS_SYNC) {
            ++dropped.not_whole_packets;
            messages.say("Datagram of %d bytes dropped: no sync byte at byte %d\n", datagram.length,
                         at);
            return false;
        }
    }
    return true;
}

void report_dropped(const DroppedDatagrams &dropped, int capacity, MessageSink &messages) {
    if (dropped.not_whole_packets == 0 && dropped.too_long == 0)
        return;
    messages.say("Datagrams dropped: %lu (%lu not whole TS packets, %lu longer than %d bytes)\n",
                 dropped.not_whole_packets + dropped.too_long, dropped.not_whole_packets,
                 dropped.too_long, capacity);
}
