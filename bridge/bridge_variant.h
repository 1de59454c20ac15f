// What tells tsfeed and tsmonitor apart. Both programs are the same library;
// each main hands run_bridge its variant, and everything that differs between
// the two lives in that record (variants.cpp), so tests drive either one.
#pragma once

#include "bridge_settings.h"

#include <cstdint>
#include <getopt.h>

// Long options return codes above any single-letter option.
enum LongOption {
    OPTION_STATS = 0x100,
    OPTION_HELP,
    OPTION_GROUP,
    OPTION_SOURCE,
    OPTION_INTERFACE,
    OPTION_TTL,
    OPTION_FROM,
    OPTION_BIND,
    OPTION_METRICS_FILE,
    OPTION_RCVBUF,
    OPTION_DSCP,
    OPTION_ANALYZE_ONLY,
    OPTION_TS_HEALTH,
    OPTION_PID_TIMEOUT,
    OPTION_PCR_INTERVAL,
    OPTION_SRT,
    OPTION_SRT_PASSPHRASE_FILE,
};

struct BridgeVariant {
    const char *default_device;
    // The monitor device is used through requests only: it opens read-only.
    bool device_read_only;
    // The long options of this variant alone, ended by a null entry.
    const option *long_options;
    // -m: the driver's option value or the monitor's destination address.
    void (*take_m)(BridgeSettings &settings, const char *argument);
    // The usage lines that differ: the ports, the offload, the multicast
    // options and the closing note (each may be empty).
    const char *usage_ports;
    const char *usage_offload;
    const char *usage_multicast;
    const char *usage_end;
    // What the variant checks of its own before anything opens, converting
    // what it takes into the settings: the result of a refusal, or -1 to go on.
    int (*settle)(BridgeSettings &settings, const char *program);
    // The driver offload the command line asks for: its result, or -1 when
    // it asks for none.
    int (*offload)(const BridgeSettings &settings, int16_t port);
};

extern const BridgeVariant FEED_VARIANT;
extern const BridgeVariant MONITOR_VARIANT;
