// The second network of tsfeed's RTP mode: its long options as given, kept
// apart from the first path's so that the first path's behaviour stays as it
// is when none of them is given.
#pragma once

// Their codes lie above those of the other long options.
enum DualPathOption {
    OPTION_SECOND_PORT = 0x200,
    OPTION_SECOND_GROUP,
    OPTION_SECOND_SOURCE,
    OPTION_SECOND_INTERFACE,
    OPTION_SECOND_FROM,
    OPTION_PATH_SKEW,
};

// As given on the command line; nullptr when absent.
struct DualPathOptions {
    const char *second_port = nullptr;
    const char *second_group = nullptr;
    const char *second_source = nullptr;
    const char *second_interface = nullptr;
    const char *second_from = nullptr;
    const char *path_skew = nullptr;
};

// Takes the option with `code` when it is one of these; false otherwise.
bool take_dual_path_option(DualPathOptions &options, int code, const char *argument);
