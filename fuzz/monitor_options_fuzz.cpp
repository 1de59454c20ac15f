// tsmonitor's command line through every check that comes before a device
// opens: the option parser, the multicast and sender options and the
// variant's refusals.
#include "bridge_variant.h"
#include "command_line.h"
#include "command_line_fuzzing.h"
#include "fuzz_input.h"

#include <getopt.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::Arguments arguments("tsmonitor", data, size);
    opterr = 0;
    static FILE *nowhere = fopen("/dev/null", "w");
    BridgeSettings settings(MONITOR_VARIANT);
    if (parse_command_line(arguments.argc(), arguments.argv(), settings,
                           fuzzing::ignore_priority) != 0)
        return 0;
    NetworkPath &path = settings.paths[0];
    if (!resolve_multicast_options(settings.multicast_options, path.multicast, nowhere) ||
        !resolve_sender_options(settings.sender_options, path.multicast.group, path.sender,
                                nowhere))
        return 0;
    MONITOR_VARIANT.settle(settings, arguments.argv()[0]);
    return 0;
}
