// tsfeed's (and tsmonitor's) option parsing with a command line from the input.
#include "command_line.h"
#include "command_line_fuzzing.h"
#include "fuzz_input.h"

#include <getopt.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::Arguments arguments("tsfeed", data, size);
    opterr = 0;
    for (const BridgeVariant *variant : {&FEED_VARIANT, &MONITOR_VARIANT}) {
        BridgeSettings settings(*variant);
        parse_command_line(arguments.argc(), arguments.argv(), settings, fuzzing::ignore_priority);
    }
    return 0;
}
