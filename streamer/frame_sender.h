// Frame assembly, sending and pacing: the single path by which every TS
// packet of tsstreamer reaches the network.
#pragma once

#include "frame_pacer.h"
#include "interface_watch.h"
#include "rtp_clock.h"
#include "rtp_header.h"
#include "streamer_io.h"
#include "streamer_settings.h"

#include <cstdint>
#include <sys/uio.h>

inline constexpr int MAX_FRAME_PAYLOAD = MAX_TS_PER_FRAME * TS_PACKET_SIZE_RS;
// FEC works in whole 16-byte blocks, so the buffer ends on one.
inline constexpr int FRAME_BUFFER_SIZE = (MAX_FRAME_PAYLOAD + 15) / 16 * 16;
static_assert(MAX_FRAME_PAYLOAD == 1428 && FRAME_BUFFER_SIZE == 1440);

struct FrameAssembler {
    // Bytes beyond the payload length are never written and stay zero.
    alignas(16) uint8_t frame_buffer[FRAME_BUFFER_SIZE] = {};
    int packets_in_frame = 0;
    uint8_t rtp_header[RTP_HEADER_SIZE] = {};
    iovec gather[2] = {}; // header, payload
    int payload_length = 0;
    uint16_t sequence_counter = 0;
    int first_call = 1;
    FramePacer pacer;
    // With --rtp-timestamps: the schedule's start on the 90 kHz clock, and
    // the index of the next full frame in it (sent, dropped or failed).
    uint32_t timestamp_start = 0;
    uint64_t frame_index = 0;
    // For --wait-limit: when the destination first refused in the current
    // wait for it (-1 before any refusal), and when the last pause for it
    // ended (monotonic ns).
    int64_t refused_since_ns = -1;
    int64_t last_wait_end_ns = 0;
    InterfaceWatch interface;
};

struct FecState;
class PcrClock;

// Everything the frame path works on, wired once by start-up.
struct FramePath {
    const StreamerSettings &settings;
    FrameAssembler &assembler;
    FecState *fec; // null while FEC is off
    StreamerIo &io;
    PcrClock *pcr = nullptr; // with --pcr: the file's clock sets the pace
};

// Adds one packet (its first wire_packet_size bytes) to the frame. A full
// frame is sent or dropped, handed to FEC and followed by the pause of
// `frame_period` ns, or with --pcr until the next frame's time on the file's
// clock. Returns 0, or -1 when the pause failed ("Cannot delay"), a refused
// destination was waited for beyond --wait-limit, or with --pcr the file
// changed so that a pass holds no packet (each already reported): the program
// must then end with status 1.
int queue_ts_packet(const FramePath &path, const uint8_t *packet, int32_t frame_period);

// Adds a packet of the file, as queue_ts_packet; with --pcr it takes its
// place on the file's clock, which the packets inserted by the sender do not.
int queue_file_packet(const FramePath &path, const uint8_t *packet, int32_t frame_period);

// Sends the packets left in the frame at the end of a run as a shorter frame,
// in every other respect a frame as any (drops, FEC, pause). Returns 0 when
// none were left; otherwise as queue_ts_packet.
int send_last_frame(const FramePath &path, int32_t frame_period);
