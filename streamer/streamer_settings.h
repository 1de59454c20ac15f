// Settings of tsstreamer: every option value, and the run-time values that
// start-up sets once.
#pragma once

#include "ts_packet.h"

#include <cstdint>
#include <cstdio>
#include <netinet/in.h>

inline constexpr int MAX_TS_PER_FRAME = 7;
inline constexpr int MAX_FEC_COLUMNS = 20;
inline constexpr int MAX_FEC_ROWS = 20;
inline constexpr int MIN_FEC_ROWS = 4;
inline constexpr int MAX_FEC_MATRIX = 100;
inline constexpr int MAX_FEC_SKEW = 4;
inline constexpr int INTERFACE_NAME_SIZE = 16;
inline constexpr long MAX_WAIT_LIMIT_SECONDS = 86400;
// --max-rate: a gigabit link's whole rate, beyond any broadcast multiplex; and
// the most it may be set to.
inline constexpr double DEFAULT_MAX_RATE_MBPS = 1000.0;
inline constexpr double MAX_MAX_RATE_MBPS = 1000000.0;
// 2^31 / 100, rounded down: one percent of the generator's range.
inline constexpr float DROP_THRESHOLD_PER_PERCENT = 21474836.0f;

struct StreamerSettings {
    sockaddr_in destination = default_destination(); // -d, -p
    int use_rtp = 1;                                 // -u clears
    int ts_per_frame = MAX_TS_PER_FRAME;             // -t
    int wire_packet_size = TS_PACKET_SIZE;           // -r: 204
    int file_packet_size = TS_PACKET_SIZE;           // -R: 204
    double bandwidth_mbps = 10.0;                    // -b
    double stuffing_mbps = 0.0;                      // -B
    const char *ts_file = "10G_T2MI.ts";             // -f: the argument itself
    int fec_columns = 0;                             // -F: L, 0 while FEC is off
    int fec_rows = 0;                                // -F: D
    int fec_skew = 0;                                // -s
    int32_t drop_threshold = 0;                      // -e
    char interface_name[INTERFACE_NAME_SIZE] = {};   // -i, always terminated
    int verbose = 0;                                 // -v, counts
    int loop_playback = 0;                           // -l
    int rtp_timestamps = 0;                          // --rtp-timestamps
    int show_help = 0;                               // --help
    int multicast_ttl = 1;                           // --ttl
    unsigned wait_limit_seconds = 0;                 // --wait-limit, 0: for ever
    int pcr_pacing = 0;                              // --pcr, --pcr-pid
    int pcr_pid = -1;                                // --pcr-pid; -1: found in the file
    double max_rate_mbps = DEFAULT_MAX_RATE_MBPS;    // --max-rate
    int rate_given = 0;                              // -b or -B was given
    int dscp = -1;                                   // --dscp; -1: the system's marking
    const char *srt_url = nullptr;                   // --srt
    const char *srt_passphrase_path = nullptr;       // --srt-passphrase-file

    int media_socket = -1;
    int column_fec_socket = -1;
    int row_fec_socket = -1;
    int32_t frame_period = 0; // nanoseconds between frames

    static sockaddr_in default_destination();
};

// Fills `settings` from the command line. Returns 0 when every option was
// accepted (with --help, show_help is set); 1 after printing the complaint or
// the usage text.
int parse_streamer_options(int argc, char **argv, StreamerSettings &settings);

// The usage text; on standard error after a mistake, on standard output for
// --help.
void print_streamer_usage(const char *program_name, FILE *stream = stderr);

// The -e value (percent of frames) as a threshold for random().
int32_t drop_threshold_from_percent(double percent);

// Payload bytes of one media frame.
inline int frame_payload_length(const StreamerSettings &settings) {
    return settings.ts_per_frame * settings.wire_packet_size;
}
