// Playback of the TS file: every packet goes to the frame path, the first
// packet of each PID in a pass (null packets excepted) is marked as a
// discontinuity, and null packets are added at the stuffing speed.
#pragma once

#include "frame_sender.h"

#include <cstdint>
#include <cstdio>

// Plays `file` once, or endlessly with loop_playback. Returns 0 when the last
// pass has ended and the packets left over from it went out as a shorter
// frame; 1 when a frame pause failed, a read failed, or a pass found
// no TS packet to send (each said on standard error).
int play_file(const FramePath &path, FILE *file, int32_t frame_period);

// Queues an adaptation-field-only packet of `pid` (adaptation field of 183
// bytes: the discontinuity indicator as its only flag, then 0xFF stuffing),
// numbered just before continuity counter `cc`.
// Returns what queue_ts_packet returned.
int send_discontinuity_packet(const FramePath &path, int32_t frame_period, int pid, int cc);
