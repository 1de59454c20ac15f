// An independent model of what tsstreamer puts on the wire for a file: its
// packets in order after the discontinuity treatment, with null stuffing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using Packet = std::vector<uint8_t>;

struct OracleOptions {
    size_t file_packet_size = 188;
    size_t wire_packet_size = 188;
    double stuffing_mbps = 0.0;
    double bandwidth_mbps = 10.0;
    int passes = 1;
};

std::vector<Packet> expected_packets(const std::vector<uint8_t> &file,
                                     const OracleOptions &options);

// What becomes of packets that do not fill a last frame: a run without -l
// sends them as a shorter frame at its end; with -l the next pass completes
// the frame, so a capture of a looped run holds whole frames only.
enum class LastFrame { sent, held };

// Frames of `ts_per_frame` packets joined.
std::vector<Packet> expected_frames(const std::vector<Packet> &packets, size_t ts_per_frame,
                                    LastFrame last = LastFrame::sent);
