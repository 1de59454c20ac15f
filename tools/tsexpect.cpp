// tsexpect [-t TS/frame] [-n PASSES] [-l] -o OUT FILE: writes what tsstreamer
// sends for FILE (the default 188-byte packets, no stuffing; PASSES passes,
// default 1) as the payload bytes a receiver gets: the discontinuity treatment
// applied, the packets left at the end as a shorter last frame, or with -l
// (a looped run) whole frames only.
#include "stream_oracle.h"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>

namespace {
void usage(const char *name, FILE *stream) {
    fprintf(stream, "Usage: %s [-t TS/frame] [-n PASSES] [-l] -o OUT FILE\n", name);
    fputs("  -t TS/frame : TS packets per frame, 1 to 7 (default 7)\n"
          "  -n PASSES   : passes over FILE, as tsstreamer -l makes them (default 1)\n"
          "  -l          : the stream of tsstreamer -l: whole frames only\n"
          "  -o OUT      : output file\n"
          "  --help      : show this text and exit\n",
          stream);
}

enum LongOption { OPTION_HELP = 0x100 };

const struct option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, OPTION_HELP},
    {nullptr, 0, nullptr, 0},
};
} // namespace

int main(int argc, char **argv) {
    size_t ts_per_frame = 7;
    OracleOptions options;
    const char *output = nullptr;
    LastFrame last = LastFrame::sent;
    int option;
    while ((option = getopt_long(argc, argv, "t:n:lo:", LONG_OPTIONS, nullptr)) != -1) {
        if (option == OPTION_HELP) {
            usage(argv[0], stdout);
            return 0;
        }
        if (option == 't')
            ts_per_frame = strtoul(optarg, nullptr, 10);
        else if (option == 'n')
            options.passes = atoi(optarg);
        else if (option == 'l')
            last = LastFrame::held;
        else if (option == 'o')
            output = optarg;
        else {
            usage(argv[0], stderr);
            return 1;
        }
    }
    if (output == nullptr || optind != argc - 1 || ts_per_frame < 1 || ts_per_frame > 7 ||
        options.passes < 1) {
        usage(argv[0], stderr);
        return 1;
    }
    FILE *in = fopen(argv[optind], "rb");
    if (in == nullptr) {
        perror(argv[optind]);
        return 1;
    }
    std::vector<uint8_t> file;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0)
        file.insert(file.end(), chunk, chunk + got);
    fclose(in);
    FILE *out = fopen(output, "wb");
    if (out == nullptr) {
        perror(output);
        return 1;
    }
    for (const Packet &frame : expected_frames(expected_packets(file, options), ts_per_frame, last))
        fwrite(frame.data(), 1, frame.size(), out);
    return fclose(out) == 0 ? 0 : 1;
}
