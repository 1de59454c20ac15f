// The FEC matrix of the streamer: XOR of each frame into its row and column
// packets, and the sending of those packets as their blocks complete.
#include "fec_generator.h"

#include "rtp_header.h"
#include "udp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr uint32_t ROW_SSRC_OFFSET = 7;
constexpr uint32_t COLUMN_SSRC_OFFSET = 14;
constexpr int XOR_BLOCK = 16;

// Fills in what stays the same for a whole FEC stream; send_fec_packet overwrites the rest for
// each packet. The sequence counter starts at the low 16 bits of the SSRC.
void init_header(FecHeaderTemplate &header, uint32_t ssrc) {
    memset(header.bytes, 0, sizeof header.bytes);
    rtp_set_version_and_type(header.bytes, FEC_PAYLOAD_TYPE);
    rtp_set_ssrc(header.bytes, ssrc);
    header.fec_sequence = static_cast<uint16_t>(ssrc);
}

// The first frame of a row or block is copied; later ones are XORed in.
void start_block(FecAccumulator &accumulator, const uint8_t *frame, int length, uint16_t sequence,
                 uint32_t timestamp, int offset, int na) {
    // Copying replaces whatever the previous block left in the accumulator, so nothing needs
    // clearing after a send.
    memcpy(accumulator.payload, frame, static_cast<size_t>(length));
    // A shorter last frame leaves the rest as zeros, as 2022-1 pads it.
    memset(accumulator.payload + length, 0,
           sizeof accumulator.payload - static_cast<size_t>(length));
    accumulator.ts_recovery = timestamp;
    accumulator.length_recovery = static_cast<uint16_t>(length);
    accumulator.pt_recovery = RTP_PAYLOAD_TYPE_MP2T;
    accumulator.sn_base = sequence;
    accumulator.offset = static_cast<uint16_t>(offset);
    accumulator.na = static_cast<uint16_t>(na);
}

// The sequence base, offset and count stay as the block's first frame set them. The other fields
// are XORed so that a receiver missing one frame can recover its values from the survivors.
// Lengths 1316, 1316, 1316 and 188, for example, leave 1316 ^ 188 = 1432.
void add_to_block(FecAccumulator &accumulator, const uint8_t *frame, int length,
                  uint32_t timestamp) {
    fec_xor_payload(frame, length, accumulator);
    accumulator.ts_recovery ^= timestamp;
    accumulator.pt_recovery ^= RTP_PAYLOAD_TYPE_MP2T;
    accumulator.length_recovery ^= static_cast<uint16_t>(length);
}

int connect_fec_socket(const StreamerSettings &settings, int port_step) {
    const int fd = open_marked_send_socket(settings.dscp);
    if (fd < 0)
        return -1;
    sockaddr_in address = settings.destination;
    // The port is kept in network byte order, so it is converted before the step is added and back
    // afterwards. Media port 5004 gives 5006 for columns and 5008 for rows. The settings' own
    // destination is unchanged, as this is a copy.
    address.sin_port = htons(static_cast<uint16_t>(ntohs(address.sin_port) + port_step));
    if (set_multicast_sending(fd, address.sin_addr.s_addr, settings.multicast_ttl,
                              settings.interface_name) != 0)
        return -1;
    return connect_send_socket(fd, address) == 0 ? fd : -1;
}

} // namespace

int set_up_fec(StreamerSettings &settings, FecState &state) {
    printf("Using FEC: cols (L) = %u rows (D) = %u, skew factor = %d\n",
           static_cast<unsigned>(settings.fec_columns), static_cast<unsigned>(settings.fec_rows),
           settings.fec_skew);
    settings.column_fec_socket = connect_fec_socket(settings, 2);
    if (settings.column_fec_socket < 0)
        return 1;
    settings.row_fec_socket = connect_fec_socket(settings, 4);
    if (settings.row_fec_socket < 0)
        return 1;
    init_fec_state(state, settings.fec_skew, static_cast<uint32_t>(time(nullptr)));
    return 0;
}

void init_fec_state(FecState &state, int fec_skew, uint32_t setup_time) {
    // Different offsets give the row and column streams distinct SSRCs even though both come from
    // the same second.
    init_header(state.row_header, setup_time - ROW_SSRC_OFFSET);
    init_header(state.column_header, setup_time - COLUMN_SSRC_OFFSET);
    state.row_position = 0;
    memset(&state.row_accumulator, 0, sizeof state.row_accumulator);
    memset(state.column_accumulators, 0, sizeof state.column_accumulators);
    // Counters advance once per row, so the delay is counted in rows. With a skew of 1, column 2
    // starts at -2, lets two of its frames pass and opens its first block with the third. With a
    // skew of 0 all columns start together.
    for (int column = 0; column < MAX_FEC_COLUMNS; ++column)
        state.column_counters[column] = -column * fec_skew;
}

void fec_add_frame(const StreamerSettings &settings, FecState &state, StreamerIo &io,
                   const uint8_t *frame, int length, uint16_t sequence, uint32_t timestamp) {
    const int columns = settings.fec_columns;
    const int rows = settings.fec_rows;
    const int payload_length = frame_payload_length(settings);
    // Saved before the row step below, which may reset row_position to 0; the column step still
    // needs this frame's own index.
    const int position = state.row_position;

    if (position == 0)
        start_block(state.row_accumulator, frame, length, sequence, timestamp, 1, columns);
    else
        add_to_block(state.row_accumulator, frame, length, timestamp);
    state.row_position = position + 1;
    // With 5 columns, the frame at position 4 completes the row. The next frame then starts a new
    // block at position 0.
    if (state.row_position == columns) {
        send_fec_packet(io, settings.row_fec_socket, state.row_accumulator, state.row_header,
                        payload_length);
        state.row_position = 0;
    }

    FecAccumulator &column = state.column_accumulators[position];
    // A negative count matches neither branch below, so the frame is left out of column protection
    // and only moves the counter towards 0. Row protection still covers it.
    const int32_t count = state.column_counters[position];
    if (count == 0)
        start_block(column, frame, length, sequence, timestamp, columns, rows);
    else if (count > 0)
        add_to_block(column, frame, length, timestamp);
    state.column_counters[position] = count + 1;
    // With 4 rows, counts 0 to 3 take one frame each and the last one sends the packet. The
    // counter restarts at 0, not at the skew, so the stagger between columns persists without
    // being applied again.
    if (count + 1 == rows) {
        send_fec_packet(io, settings.column_fec_socket, column, state.column_header,
                        payload_length);
        state.column_counters[position] = 0;
    }
}

void fec_xor_payload(const uint8_t *frame, int length, FecAccumulator &accumulator) {
    // A length of 1316 rounds up to 83 blocks, or 1328 bytes, so the frame buffer must be readable
    // and zero for the 12 bytes past the end. Stale bytes there would be mixed into the
    // accumulator.
    const int blocks = (length + XOR_BLOCK - 1) / XOR_BLOCK;
    const size_t end = static_cast<size_t>(blocks) * XOR_BLOCK;
    for (size_t at = 0; at < end; at += XOR_BLOCK) {
        uint32_t words[4], frame_words[4];
        // Going through memcpy keeps the word access valid whatever the alignment of the frame
        // pointer.
        memcpy(words, accumulator.payload + at, sizeof words);
        memcpy(frame_words, frame + at, sizeof frame_words);
        for (int word = 0; word < 4; ++word)
            words[word] ^= frame_words[word];
        memcpy(accumulator.payload + at, words, sizeof words);
    }
}

void send_fec_packet(StreamerIo &io, int socket, FecAccumulator &accumulator,
                     FecHeaderTemplate &header, int payload_length) {
    uint8_t *bytes = header.bytes;
    // The counter moves on even if the send fails, so a receiver sees a lost packet as a gap. It
    // wraps from 65535 to 0.
    rtp_set_sequence(bytes, header.fec_sequence++);
    fec_set_sn_base(bytes, accumulator.sn_base);
    fec_set_length_recovery(bytes, accumulator.length_recovery);
    fec_set_pt_recovery_and_mask(bytes, accumulator.pt_recovery);
    fec_set_ts_recovery(bytes, accumulator.ts_recovery);
    fec_set_offset_and_na(bytes, accumulator.offset, accumulator.na);
    // The payload size comes from the settings, not from the frames in the block, so packets keep
    // one size and a short frame's padding is sent too.
    const iovec pieces[2] = {{bytes, FEC_PACKET_HEADER_SIZE},
                             {accumulator.payload, static_cast<size_t>(payload_length)}};
    // A refused FEC port is normal: the receiver may take media only.
    const int error = io.send_datagram(socket, pieces, 2);
    // Other errors are reported but not returned, so media sending carries on without this packet.
    if (error != 0 && error != ECONNREFUSED)
        fprintf(stderr, "Write FEC failed: %s\n", strerror(error));
}
