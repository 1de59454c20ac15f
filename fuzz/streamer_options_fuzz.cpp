// tsstreamer's option parsing with a command line from the input.
#include "fuzz_input.h"
#include "streamer_settings.h"

#include <getopt.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::Arguments arguments("tsstreamer", data, size);
    opterr = 0;
    StreamerSettings settings;
    if (parse_streamer_options(arguments.argc(), arguments.argv(), settings) == 0) {
        // Whatever was accepted lies inside the ranges the sender relies on.
        if (settings.ts_per_frame < 1 || settings.ts_per_frame > 7 ||
            frame_payload_length(settings) > 1428 || settings.fec_columns > 20 ||
            settings.fec_rows > 20 || settings.fec_columns * settings.fec_rows > 100 ||
            settings.fec_skew < 0 || settings.fec_skew > 4 || settings.drop_threshold < 0 ||
            settings.interface_name[sizeof settings.interface_name - 1] != '\0')
            __builtin_trap();
    }
    return 0;
}
