/*
 * Computes, from a file's bytes, the packets and frames a capture is expected to hold.
 * expected_packets walks the file once per pass, marks a discontinuity at the first packet of each
 * PID and mixes in null packets; expected_frames then joins its result into frames.
 */
#include "stream_oracle.h"

#include <algorithm>
#include <set>

namespace {

// An adaptation-only packet does not advance the counter, so it carries the one before the packet
// it precedes: a cc of 0 gives 15.
Packet discontinuity_packet(int pid, int cc, size_t size) {
    Packet packet(size, 0x00);
    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>(pid >> 8);
    packet[2] = static_cast<uint8_t>(pid);
    packet[3] = static_cast<uint8_t>(0x20 + (cc + 15) % 16);
    packet[4] = 183;
    packet[5] = 0x80;
    std::fill(packet.begin() + 6, packet.begin() + 188, 0xFF);
    return packet;
}

Packet null_packet(size_t size) {
    Packet packet(size, 0x00);
    packet[0] = 0x47;
    packet[1] = 0x1F;
    packet[2] = 0xFF;
    packet[3] = 0x10;
    return packet;
}

} // namespace

std::vector<Packet> expected_packets(const std::vector<uint8_t> &file,
                                     const OracleOptions &options) {
    std::vector<Packet> out;
    double credit = 0.0;
    const size_t count = file.size() / options.file_packet_size;
    for (int pass = 0; pass < options.passes; ++pass) {
        // Starts empty in each pass, so a repeated file is marked again, while the stuffing credit
        // carries over.
        std::set<int> seen;
        for (size_t index = 0; index < count; ++index) {
            const auto begin = file.begin() + static_cast<long>(index * options.file_packet_size);
            Packet packet(begin, begin + static_cast<long>(options.file_packet_size));
            packet.resize(options.wire_packet_size, 0x00);
            if (packet[0] != 0x47)
                break;
            const int pid = (packet[1] & 0x1F) * 256 + packet[2];
            const int control = packet[3] >> 4 & 3;
            // The insert comes first, so a PID counts as seen even if its first packet is reserved
            // and gets no mark.
            if (seen.insert(pid).second && control != 0 && pid != 0x1FFF) {
                const bool has_flag_byte = control >= 2 && packet[4] > 0;
                if (has_flag_byte)
                    packet[5] |= 0x80;
                else
                    out.push_back(
                        discontinuity_packet(pid, packet[3] & 0x0F, options.wire_packet_size));
            }
            out.push_back(packet);
            // Stuffing of 2.5 in a bandwidth of 10 earns 0.25 per file packet, so a null follows
            // every fourth. Inserted packets earn nothing.
            credit += options.stuffing_mbps / options.bandwidth_mbps;
            while (credit >= 1.0) {
                out.push_back(null_packet(options.wire_packet_size));
                credit -= 1.0;
            }
        }
    }
    return out;
}

// ts_per_frame must be above 0, or the loop would not advance.
std::vector<Packet> expected_frames(const std::vector<Packet> &packets, size_t ts_per_frame,
                                    LastFrame last) {
    std::vector<Packet> frames;
    for (size_t first = 0; first < packets.size(); first += ts_per_frame) {
        const size_t end = std::min(first + ts_per_frame, packets.size());
        if (end - first < ts_per_frame && last == LastFrame::held)
            break;
        Packet frame;
        for (size_t i = first; i < end; ++i)
            frame.insert(frame.end(), packets[i].begin(), packets[i].end());
        frames.push_back(frame);
    }
    return frames;
}
