// The second path's options: taken as given, then checked once against the
// rest of the command line and converted into the settings.
#include "second_path.h"

#include "address.h"
#include "board_number.h"
#include "bridge_settings.h"

namespace {

constexpr int MAX_SKEW_MS = 1000;

bool any_given(const SecondPathOptions &o) {
    return o.port != nullptr || o.group != nullptr || o.source != nullptr ||
           o.interface_name != nullptr || o.from != nullptr || o.path_skew != nullptr;
}

// The second path's port and group, into `path`.
bool convert_port_and_group(const SecondPathOptions &o, NetworkPath &path, FILE *err) {
    long number = 0;
    if (!parse_decimal_in_range(o.port, 1, 65535, number)) {
        fprintf(err, "--second-port %s: give a UDP port from 1 to 65535\n", o.port);
        return false;
    }
    path.port = static_cast<uint16_t>(number);
    const MulticastOptions multicast{o.group, o.source, o.interface_name, nullptr};
    if (!resolve_multicast_options(multicast, path.multicast, err)) {
        fprintf(err, "(the options of the second path: --second-group, --second-source, "
                     "--second-interface)\n");
        return false;
    }
    return true;
}

} // namespace

bool take_second_path_option(SecondPathOptions &options, int code, const char *argument) {
    const char **slot = nullptr;
    switch (code) {
    case OPTION_SECOND_PORT:
        slot = &options.port;
        break;
    case OPTION_SECOND_GROUP:
        slot = &options.group;
        break;
    case OPTION_SECOND_SOURCE:
        slot = &options.source;
        break;
    case OPTION_SECOND_INTERFACE:
        slot = &options.interface_name;
        break;
    case OPTION_SECOND_FROM:
        slot = &options.from;
        break;
    case OPTION_PATH_SKEW:
        slot = &options.path_skew;
        break;
    default:
        return false;
    }
    *slot = argument;
    return true;
}

bool resolve_second_path(BridgeSettings &settings, FILE *err) {
    const SecondPathOptions &o = settings.second_path_options;
    if (!any_given(o) || settings.source_path != nullptr)
        return true;
    if (o.port == nullptr) {
        fprintf(err, "--second-group, --second-source, --second-interface, --second-from and "
                     "--path-skew need --second-port\n");
        return false;
    }
    if (settings.rtp == 0 || settings.offload_source != 0) {
        fprintf(err,
                "--second-port %s: two paths are merged in the RTP receive mode only (-r, "
                "without -h)\n",
                o.port);
        return false;
    }
    const NetworkPath &first = settings.paths[0];
    NetworkPath second;
    // --rcvbuf is for every receive socket, and so is --bind.
    second.tuning = first.tuning;
    if (!convert_port_and_group(o, second, err))
        return false;
    // --bind too: a second socket on every address would take from anyone
    // what the first is kept from.
    second.sender.bind = first.sender.bind;
    if (second.sender.bind != 0 && second.multicast.group != 0) {
        fprintf(err,
                "--bind %s: the second path's socket binds to the group given with "
                "--second-group\n",
                settings.sender_options.bind);
        return false;
    }
    // One port serves both paths only when each socket is bound to a group
    // of its own; otherwise the second socket would take the first's datagrams.
    if (second.port == first.port && (first.multicast.group == 0 || second.multicast.group == 0 ||
                                      first.multicast.group == second.multicast.group)) {
        fprintf(err,
                "--second-port %s: the first path receives on that port (give each path a "
                "port, or a group, of its own)\n",
                o.port);
        return false;
    }
    // The same reading as --from: a sender is never 0.0.0.0 nor a group.
    AddressPort from;
    if (o.from != nullptr && !parse_sender_address(o.from, from)) {
        fprintf(err, "--second-from %s: give an IPv4 address, optionally with :PORT\n", o.from);
        return false;
    }
    second.sender.from = from.address;
    second.sender.from_port = from.port;
    long number = 0;
    if (o.path_skew != nullptr) {
        if (!parse_decimal_in_range(o.path_skew, 0, MAX_SKEW_MS, number)) {
            fprintf(err, "--path-skew %s: give milliseconds from 0 to %d\n", o.path_skew,
                    MAX_SKEW_MS);
            return false;
        }
        settings.skew_ms = static_cast<int>(number);
    }
    settings.paths[1] = second;
    settings.path_count = 2;
    return true;
}
