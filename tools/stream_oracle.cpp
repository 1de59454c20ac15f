// The independent model of what tsstreamer sends for a file: the
// discontinuity marking, the packets it inserts, null stuffing and frames.
#include "stream_oracle.h"

#include "ts_packet.h"

#include <algorithm>
#include <set>

namespace {

// (cc + 15) % 16 is the counter value before `cc`, without going negative: 5 gives 4 and 0 gives
// 15. A packet without payload does not advance the counter, so the real packet that follows still
// continues correctly.
Packet discontinuity_packet(int pid, int cc, size_t size) {
    Packet packet(size, 0x00);
    ts_set_header(packet.data(), pid, TS_AFC_ADAPTATION, (cc + 15) % 16);
    packet[4] = TS_MAX_ADAPTATION_LENGTH;
    ts_set_discontinuity(packet.data());
    std::fill(packet.begin() + 6, packet.begin() + TS_PACKET_SIZE, 0xFF);
    return packet;
}

Packet null_packet(size_t size) {
    Packet packet(size, 0x00);
    ts_set_header(packet.data(), TS_PID_NULL, TS_AFC_PAYLOAD, 0);
    return packet;
}

} // namespace

std::vector<Packet> expected_packets(const std::vector<uint8_t> &file,
                                     const OracleOptions &options) {
    std::vector<Packet> out;
    double credit = 0.0;
    // The division drops an incomplete packet at the end of the file.
    const size_t count = file.size() / options.file_packet_size;
    for (int pass = 0; pass < options.passes; ++pass) {
        std::set<int> seen;
        for (size_t index = 0; index < count; ++index) {
            const auto begin = file.begin() + static_cast<long>(index * options.file_packet_size);
            Packet packet(begin, begin + static_cast<long>(options.file_packet_size));
            // Extra bytes per packet are cut off or added as zeros: 204 to 188 loses 16, 188 to
            // 204 gains 16.
            packet.resize(options.wire_packet_size, 0x00);
            if (!ts_has_sync(packet.data()))
                break;
            const int pid = ts_pid(packet.data());
            const int control = ts_adaptation_field_control(packet.data());
            // insert comes first in the condition, so a PID counts as seen even when its first
            // packet is reserved and gets no marking. An adaptation field of length 0 has no flags
            // byte to mark, so a separate packet goes out ahead instead.
            if (seen.insert(pid).second && control != TS_AFC_RESERVED && pid != TS_PID_NULL) {
                if (ts_adaptation_length(packet.data()) > 0)
                    ts_set_discontinuity(packet.data());
                else
                    out.push_back(discontinuity_packet(pid, ts_continuity_counter(packet.data()),
                                                       options.wire_packet_size));
            }
            out.push_back(packet);
            // Credit carries over between packets and passes: 2.5 Mb/s of stuffing at 10 Mb/s adds
            // 0.25 each time, hence one null packet after every fourth.
            credit += options.stuffing_mbps / options.bandwidth_mbps;
            while (credit >= 1.0) {
                out.push_back(null_packet(options.wire_packet_size));
                credit -= 1.0;
            }
        }
    }
    return out;
}

std::vector<Packet> expected_frames(const std::vector<Packet> &packets, size_t ts_per_frame,
                                    LastFrame last) {
    std::vector<Packet> frames;
    for (size_t first = 0; first < packets.size(); first += ts_per_frame) {
        const size_t end = std::min(first + ts_per_frame, packets.size());
        // Ten packets at seven per frame give frames of 7 and 3, or just the first when the rest
        // is held.
        if (end - first < ts_per_frame && last == LastFrame::held)
            break;
        Packet frame;
        for (size_t i = first; i < end; ++i)
            frame.insert(frame.end(), packets[i].begin(), packets[i].end());
        frames.push_back(frame);
    }
    return frames;
}
