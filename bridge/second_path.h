// The second network of tsfeed's RTP mode: its long options as given, and
// their check against the rest of the command line, which fills the
// settings' second path. Without any of them the first path runs alone, as
// it always did.
#pragma once

#include <cstdio>

struct BridgeSettings;

// Their codes lie above those of the other long options.
enum SecondPathOption {
    OPTION_SECOND_PORT = 0x200,
    OPTION_SECOND_GROUP,
    OPTION_SECOND_SOURCE,
    OPTION_SECOND_INTERFACE,
    OPTION_SECOND_FROM,
    OPTION_PATH_SKEW,
};

// As given on the command line; nullptr when absent.
struct SecondPathOptions {
    const char *port = nullptr;
    const char *group = nullptr;
    const char *source = nullptr;
    const char *interface_name = nullptr;
    const char *from = nullptr;
    const char *path_skew = nullptr;
};

// Takes the option with `code` when it is one of these; false otherwise.
bool take_second_path_option(SecondPathOptions &options, int code, const char *argument);

// Checks the second path's options against the rest of the command line and
// converts them into the settings' second path and window; on a mistake
// prints why on `err` and returns false. The file feed and the test pattern
// take no port: for them nothing is checked.
bool resolve_second_path(BridgeSettings &settings, FILE *err);
