// Command line of the bridge programs: the parser that fills BridgeSettings,
// the usage text and run_bridge, which runs exactly one mode.
#pragma once

#include "bridge_settings.h"
#include "bridge_variant.h"

#include <cstdint>
#include <cstdio>
#include <sys/types.h>

// A number as the board reads it: leading digits, saturated to 32 bits.
int32_t parse_number(const char *text);

// "-p priority[:policy]": sets the scheduling of process `pid` and reports it
// (on standard error when standard output carries JSON).
void apply_priority_option(const char *argument, pid_t pid, StatsFormat stats);

using ApplyPriority = void (*)(const char *argument, pid_t pid, StatsFormat stats);

// Parses the options into `settings`; -p takes effect through
// `apply_priority` once the whole line is read. Returns 0, or the character
// the option parser returned for an unknown option or a missing argument.
int parse_command_line(int argc, char **argv, BridgeSettings &settings,
                       ApplyPriority apply_priority = apply_priority_option);

// The usage text of the settings' variant; on standard error after a
// mistake, on standard output for --help.
void print_usage(const BridgeSettings &settings, const char *program_name, FILE *stream = stderr);

// Runs the mode that the options of `variant` ask for and returns its result.
int run_bridge(int argc, char **argv, const BridgeVariant &variant);

// The process keeps only the low 8 bits of a result: a failure whose result
// is a multiple of 256 (a byte count) must not end as success.
inline int exit_status_of(int result) {
    return result != 0 && (result & 0xFF) == 0 ? 1 : result;
}
