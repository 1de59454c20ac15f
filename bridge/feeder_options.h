// Command line of the bridge programs.
#pragma once

#include "multicast.h"

#include <cstdint>
#include <cstdio>
#include <sys/types.h>

struct FeederOptions {
    int32_t read_size = 8192;          // -M
    int32_t fec_count = 0;             // -F
    int32_t offload_source = 0;        // -h: driver offload (tsfeed) or monitor source (tsmonitor)
    int32_t option_m = 16;             // -m in tsfeed
    uint32_t destination = 0;          // -m in tsmonitor: IPv4 address in network order, 0 = absent
    int32_t port = -1;                 // -s, -r
    int rtp = 0;                       // set by -r
    const char *source_path = nullptr; // -f
    const char *pattern_path = nullptr; // -o
    int help = 0;                       // --help
    MulticastOptions multicast;         // --group, --source, --interface, --ttl
};

// "-p priority[:policy]": sets the scheduling of process `pid` and reports it.
void apply_priority_option(const char *argument, pid_t pid);

// Parses the options into `options` and the device settings; -p takes effect
// at once through `apply_priority`. Returns 0, or the character the option
// parser returned for an unknown option or a missing argument.
int parse_feeder_options(int argc, char **argv, FeederOptions &options,
                         void (*apply_priority)(const char *, pid_t) = apply_priority_option);

// The usage text; on standard error after a mistake, on standard output for
// --help.
void print_usage(const char *program_name, FILE *stream = stderr);

// Runs the options' mode and returns its result.
int run_bridge(int argc, char **argv);

// The process keeps only the low 8 bits of a result: a failure whose result
// is a multiple of 256 (a byte count) must not end as success.
inline int exit_status_of(int result) {
    return result != 0 && (result & 0xFF) == 0 ? 1 : result;
}
