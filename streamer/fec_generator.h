// Two-dimensional XOR FEC (SMPTE 2022-1) over the media frames: frames are
// laid out row by row in a matrix of L columns and D rows; each row of L
// consecutive frames yields a row FEC packet (destination port + 4), each
// column of D frames L apart a column FEC packet (port + 2). The skew delays
// column i by i x skew rows, so that column packets spread over the rows.
#pragma once

#include "fec_header.h"
#include "frame_sender.h"
#include "streamer_io.h"
#include "streamer_settings.h"

#include <cstdint>

// The running XOR of one row or column block and the header values that go
// with it.
struct FecAccumulator {
    // Whole 16-byte blocks; only the first payload-length bytes are sent.
    alignas(16) uint8_t payload[FRAME_BUFFER_SIZE];
    uint32_t ts_recovery;     // XOR of media timestamps (0 unless they are sent)
    uint16_t pt_recovery;     // 33 after an odd number of frames, else 0
    uint16_t length_recovery; // payload length after an odd number, else 0
    uint16_t sn_base;         // media sequence number of the first frame
    uint16_t offset;          // 1 for a row, L for a column
    uint16_t na;              // frames protected: L for a row, D for a column
};
static_assert(sizeof(FecAccumulator::payload) == 1440);

// The 28-byte header of one FEC stream and its RTP sequence counter.
struct FecHeaderTemplate {
    uint8_t bytes[FEC_PACKET_HEADER_SIZE];
    uint16_t fec_sequence;
};

struct FecState {
    int row_position; // next frame's place in its row, also its column index
    // Per column: below 0, frames to let pass before the column starts (skew);
    // 0, the next frame starts a block; 1 to D - 1, frames in the block.
    int32_t column_counters[MAX_FEC_COLUMNS];
    FecAccumulator row_accumulator;
    FecAccumulator column_accumulators[MAX_FEC_COLUMNS];
    FecHeaderTemplate row_header;
    FecHeaderTemplate column_header;
};

// Prints the FEC line, connects column_fec_socket (port + 2) and
// row_fec_socket (port + 4) and initialises `state`. Returns 0, or 1 after
// printing the failure.
int set_up_fec(StreamerSettings &settings, FecState &state);

// Header templates with SSRCs and first sequence numbers taken from
// `setup_time` - 7 (rows) and - 14 (columns); empty rows and blocks; column
// i held back by i x `fec_skew` frames.
void init_fec_state(FecState &state, int fec_skew, uint32_t setup_time);

// Adds a sent or dropped media frame of `length` bytes, sequence number
// `sequence` and RTP timestamp `timestamp`, and sends the row FEC packet,
// then the column FEC packet, that it completes.
void fec_add_frame(const StreamerSettings &settings, FecState &state, StreamerIo &io,
                   const uint8_t *frame, int length, uint16_t sequence, uint32_t timestamp = 0);

// XORs `length` bytes of `frame`, rounded up to whole 16-byte blocks, into the
// accumulator's payload: the frame buffer's bytes beyond `length` are zero.
void fec_xor_payload(const uint8_t *frame, int length, FecAccumulator &accumulator);

// Completes the header from the accumulator and sends header and the first
// `payload_length` payload bytes as one datagram on `socket`.
void send_fec_packet(StreamerIo &io, int socket, FecAccumulator &accumulator,
                     FecHeaderTemplate &header, int payload_length);
