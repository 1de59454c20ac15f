// What --srt takes and what it cannot go with.
#include "srt_settings.h"

#include <cstdio>

// Runs the refusals in order, each printing its reason and giving 1: a passphrase file without the
// URL, a second input, a group, then the URL and the passphrase themselves. The endpoint in the
// settings is filled in place as the checks go, so after a refusal it may be half filled and must
// not be used.
int settle_srt(BridgeSettings &settings) {
    if (settings.srt_option == nullptr) {
        if (settings.srt_passphrase_path == nullptr)
            return -1;
        fprintf(stderr, "--srt-passphrase-file goes with --srt\n");
        return 1;
    }
    // One input at a time: the other inputs are refused rather than ignored.
    if (settings.port > 0 || settings.source_path != nullptr || settings.offload_source != 0 ||
        settings.path_count > 1) {
        fprintf(stderr,
                "--srt is an input of its own: give none of -s, -r, -f, -h, --second-port\n");
        return 1;
    }
    if (settings.multicast_options.group != nullptr) {
        fprintf(stderr, "--srt receives from one peer: --group does not apply\n");
        return 1;
    }
    SrtEndpoint &endpoint = settings.srt;
    if (!parse_srt_url(settings.srt_option, endpoint.url, stderr))
        return 1;
    if (settings.srt_passphrase_path != nullptr &&
        !read_srt_passphrase(settings.srt_passphrase_path, endpoint.passphrase, stderr))
        return 1;
    // With more than one path refused above, the first path's sender and bind address are the ones
    // that apply.
    const SenderSettings &sender = settings.paths[0].sender;
    if (sender.from != 0 && endpoint.url.mode != SrtMode::listener) {
        fprintf(stderr, "--from goes with an SRT listener: a caller knows its peer\n");
        return 1;
    }
    endpoint.from_address = sender.from;
    endpoint.bind_address = sender.bind;
    return -1;
}
