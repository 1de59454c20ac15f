// Everything the command line decides, in one record that run_bridge hands
// down to the mode it runs. Only keep_running stays process-wide: the signal
// handler has no other way to reach the loops.
#pragma once

#include "multicast.h"
#include "network_path.h"
#include "second_path.h"
#include "sender_filter.h"
#include "socket_tuning.h"
#include "srt_connection.h"
#include "stop_signal.h"

#include <csignal>
#include <cstdint>

struct BridgeVariant;

enum class StatsFormat { text, json };

struct BridgeSettings {
    explicit BridgeSettings(const BridgeVariant &of);

    const BridgeVariant *variant;
    const char *device_path;           // -d
    int32_t crc_mode = 1;              // -c: handed to the driver when the device opens
    int32_t read_size = 8192;          // -M
    int32_t fec_count = 0;             // -F
    int32_t offload_source = 0;        // -h: driver offload (tsfeed) or monitor source (tsmonitor)
    int32_t option_m = 16;             // -m in tsfeed
    uint32_t destination = 0;          // -m in tsmonitor: IPv4 address in network order, 0 = absent
    int32_t port = -1;                 // -s, -r
    int rtp = 0;                       // set by -r
    const char *source_path = nullptr; // -f
    const char *pattern_path = nullptr;        // -o
    int help = 0;                              // --help
    StatsFormat stats = StatsFormat::text;     // --stats
    const char *metrics_path = nullptr;        // --metrics-file
    MulticastOptions multicast_options;        // --group, --source, --interface, --ttl
    SenderOptions sender_options;              // --from, --bind (tsfeed)
    SocketOptions socket_options;              // --rcvbuf (tsfeed), --dscp (tsmonitor)
    SecondPathOptions second_path_options;     // --second-*, --path-skew (tsfeed -r)
    int analyze_only = 0;                      // --analyze-only (tsfeed)
    int ts_health = 0;                         // --ts-health (tsfeed)
    const char *pid_timeout = nullptr;         // --pid-timeout, as given
    const char *pcr_interval = nullptr;        // --pcr-interval, as given
    const char *srt_option = nullptr;          // --srt (tsfeed)
    const char *srt_passphrase_path = nullptr; // --srt-passphrase-file (tsfeed)
    SrtEndpoint srt;                           // --srt checked, with --bind and --from

    // -m in tsmonitor as given, when it is no dotted IPv4 address: refused.
    const char *bad_destination = nullptr;

    // The options checked and converted before anything opens: the first
    // path is the port of -s/-r with the options of every socket, the second
    // the one of --second-port (tsfeed -r).
    NetworkPath paths[MAX_PATHS];
    int path_count = 1;
    int skew_ms = 50;              // --path-skew: how long a copy waits for the other path
    int32_t pid_timeout_ms = 5000; // --pid-timeout: a listed PID absent this long
    int32_t pcr_interval_ms = 100; // --pcr-interval: the most between two PCRs

    // Whether the feeding modes (-f, -s, -r) analyse the stream: asked for,
    // or needed by what they are to show.
    bool analysing() const {
        return analyze_only != 0 || ts_health != 0 || stats == StatsFormat::json ||
               metrics_path != nullptr;
    }
};

// Cleared by the stop handler only; the long-running loops test it before
// every pass.
extern volatile sig_atomic_t keep_running;

// Installs the handler that clears keep_running on SIGINT, SIGTERM and SIGHUP
// alike; the second of them takes the default action.
void install_stop_handler();

// The two above, lent to the socket set-up for its waits.
inline constexpr StopSignal STOP_SIGNAL{install_stop_handler, &keep_running};

// The receive modes' stop handler: the first stop signal clears
// keep_running, the second sets second_stop_signal to its number, and only a
// third takes the default action. Every one of them makes
// stop_wake_descriptor() readable, so that a wait that had just begun ends.
void install_receive_stop_handler();

// 0, or the number of the second stop signal in a receive mode: the mode
// ends at once and says its summaries, then end_by_second_stop_signal().
extern volatile sig_atomic_t second_stop_signal;

// The read end of the receive modes' wake-up (non-blocking), or -1.
int stop_wake_descriptor();

// Ends the process by the second stop signal, as its default action would
// have (the shell reports 128 + its number), when one came; else returns.
void end_by_second_stop_signal();

// A reader that went away (`tsfeed ... | head`) must not kill the process
// while it holds the driver's sockets: writes fail with EPIPE instead.
void ignore_broken_pipes();
