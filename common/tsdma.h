// The TS DMA driver's interface, shared by the bridge and the simulator:
// request codes and records. The records travel by pointer through ioctl in
// host byte order; every offset below is part of the driver's interface, so
// each one is pinned.
#pragma once

#include <cstddef>
#include <cstdint>

// Codes that carry a pointer encode a size of 4 whatever the record's length.
inline constexpr unsigned long TSDMA_SET_CRCMODE = 0x40042F03UL;
inline constexpr unsigned long TSDMA_GET_CHANNEL_STATS = 0x80042F04UL;
inline constexpr unsigned long TSDMA_CLEAR_CHANNEL_STATS = 0x00002F06UL;
inline constexpr unsigned long TSDMA_GET_STATS = 0x80042F07UL;
inline constexpr unsigned long TSDMA_CLEAR_GLOBAL_STATS = 0x00002F08UL;
inline constexpr unsigned long TSDMA_SET_SOCKET = 0x40042F09UL;
inline constexpr unsigned long TSDMA_SET_MONITOR_SOCKET = 0x40042F0BUL;

// Input form of the socket hand-over: the driver receives on bound sockets.
struct TsdmaSocketRequest {
    int32_t enable; // 1 hands the sockets over, 0 takes them back
    int32_t rtp;    // 1: RTP, 0: raw TS in the datagrams
    int32_t reserved[3];
    int32_t source;
    int32_t option_m;
    int32_t media_socket;
    int32_t fec_sockets[2]; // -1 where absent
};
static_assert(sizeof(TsdmaSocketRequest) == 40);
static_assert(offsetof(TsdmaSocketRequest, enable) == 0);
static_assert(offsetof(TsdmaSocketRequest, rtp) == 4);
static_assert(offsetof(TsdmaSocketRequest, reserved) == 8);
static_assert(offsetof(TsdmaSocketRequest, source) == 20);
static_assert(offsetof(TsdmaSocketRequest, option_m) == 24);
static_assert(offsetof(TsdmaSocketRequest, media_socket) == 28);
static_assert(offsetof(TsdmaSocketRequest, fec_sockets) == 32);

// Monitor form: the driver sends on connected sockets.
struct TsdmaMonitorSocketRequest {
    int32_t enable;
    int32_t rtp;
    int32_t reserved[7];
    int32_t source; // monitor source
    int32_t media_socket;
    int32_t fec_sockets[2];
};
static_assert(sizeof(TsdmaMonitorSocketRequest) == 52);
static_assert(offsetof(TsdmaMonitorSocketRequest, enable) == 0);
static_assert(offsetof(TsdmaMonitorSocketRequest, rtp) == 4);
static_assert(offsetof(TsdmaMonitorSocketRequest, reserved) == 8);
static_assert(offsetof(TsdmaMonitorSocketRequest, source) == 36);
static_assert(offsetof(TsdmaMonitorSocketRequest, media_socket) == 40);
static_assert(offsetof(TsdmaMonitorSocketRequest, fec_sockets) == 44);

struct TsdmaGlobalStats {
    uint32_t words[4];
};
static_assert(sizeof(TsdmaGlobalStats) == 16);

// One channel's counters. From offset 36 on the media block and the FEC blocks
// carry different counters in the same words; the monitor device reuses the
// words at 16 to 24 of the media block for its own drop counters.
struct TsdmaChannelCounters {
    uint32_t reserved0[2];
    uint32_t monitor_bytes;
    uint32_t bytes;
    uint32_t dropped;
    union {
        uint32_t dropped_events;
        uint32_t dropped_overflow; // monitor
    };
    union {
        uint32_t dropped_maxburst;
        uint32_t dropped_short; // monitor
    };
    uint32_t bad_rtp_header;
    uint32_t reserved32;
    uint32_t bad_fec_header; // FEC blocks only
    union {
        uint32_t reordered;
        uint32_t bad_fec_row;
    };
    union {
        uint32_t duplicated;
        uint32_t bad_fec_col;
    };
    union {
        uint32_t recovered;
        uint32_t bad_fec_offset;
    };
    uint32_t reserved52;
    uint32_t lost;
    uint32_t overrun;
};
static_assert(sizeof(TsdmaChannelCounters) == 64);
static_assert(offsetof(TsdmaChannelCounters, monitor_bytes) == 8);
static_assert(offsetof(TsdmaChannelCounters, bytes) == 12);
static_assert(offsetof(TsdmaChannelCounters, dropped) == 16);
static_assert(offsetof(TsdmaChannelCounters, dropped_events) == 20);
static_assert(offsetof(TsdmaChannelCounters, dropped_overflow) == 20);
static_assert(offsetof(TsdmaChannelCounters, dropped_maxburst) == 24);
static_assert(offsetof(TsdmaChannelCounters, dropped_short) == 24);
static_assert(offsetof(TsdmaChannelCounters, bad_rtp_header) == 28);
static_assert(offsetof(TsdmaChannelCounters, bad_fec_header) == 36);
static_assert(offsetof(TsdmaChannelCounters, reordered) == 40);
static_assert(offsetof(TsdmaChannelCounters, bad_fec_row) == 40);
static_assert(offsetof(TsdmaChannelCounters, duplicated) == 44);
static_assert(offsetof(TsdmaChannelCounters, bad_fec_col) == 44);
static_assert(offsetof(TsdmaChannelCounters, recovered) == 48);
static_assert(offsetof(TsdmaChannelCounters, bad_fec_offset) == 48);
static_assert(offsetof(TsdmaChannelCounters, lost) == 56);
static_assert(offsetof(TsdmaChannelCounters, overrun) == 60);

inline constexpr int TSDMA_CHANNEL_MEDIA = 0;
inline constexpr int TSDMA_CHANNEL_FEC1 = 1;
inline constexpr int TSDMA_CHANNEL_FEC2 = 2;

struct TsdmaChannelStats {
    uint32_t reserved0[10];
    uint32_t locked;
    uint32_t ts_packet_size;
    uint32_t ts_packets_per_frame;
    uint32_t crc_errors;
    uint32_t reserved56[2];
    uint32_t max_xmit_queue_length;
    uint32_t reserved68;
    uint32_t fec_columns;
    uint32_t fec_rows;
    TsdmaChannelCounters channels[3]; // media, FEC1, FEC2
};
static_assert(sizeof(TsdmaChannelStats) == 272);
static_assert(offsetof(TsdmaChannelStats, locked) == 40);
static_assert(offsetof(TsdmaChannelStats, ts_packet_size) == 44);
static_assert(offsetof(TsdmaChannelStats, ts_packets_per_frame) == 48);
static_assert(offsetof(TsdmaChannelStats, crc_errors) == 52);
static_assert(offsetof(TsdmaChannelStats, max_xmit_queue_length) == 64);
static_assert(offsetof(TsdmaChannelStats, fec_columns) == 72);
static_assert(offsetof(TsdmaChannelStats, fec_rows) == 76);
static_assert(offsetof(TsdmaChannelStats, channels) == 80);
static_assert(offsetof(TsdmaChannelStats, channels) + 2 * sizeof(TsdmaChannelCounters) == 208);
