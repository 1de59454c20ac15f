// tsgen: writes a deterministic test transport stream.
#include "standard_descriptors.h"
#include "ts_generator.h"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>

namespace {
void usage(const char *name, FILE *stream = stderr) {
    fprintf(stream, "Usage: %s [-n packets] [-s 188|204] [-S seed] -o file\n", name);
    fputs("  -n packets : number of packets (default 1000)\n"
          "  -s 188|204 : packet size (default 188)\n"
          "  -S seed    : seed of the payload bytes (default 1)\n"
          "  -o file    : output file\n"
          "  --help     : show this text and exit\n",
          stream);
}

enum LongOption { OPTION_HELP = 0x100 };

const struct option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, OPTION_HELP},
    {nullptr, 0, nullptr, 0},
};
} // namespace

int main(int argc, char **argv) {
    open_closed_standard_descriptors();
    TsGeneratorConfig config;
    const char *output = nullptr;
    int option;
    while ((option = getopt_long(argc, argv, "n:s:S:o:", LONG_OPTIONS, nullptr)) != -1) {
        switch (option) {
        case OPTION_HELP:
            usage(argv[0], stdout);
            return 0;
        case 'n':
            config.packet_count = strtoul(optarg, nullptr, 10);
            break;
        case 's':
            config.packet_size = strtoul(optarg, nullptr, 10);
            break;
        case 'S':
            config.seed = static_cast<uint32_t>(strtoul(optarg, nullptr, 10));
            break;
        case 'o':
            output = optarg;
            break;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    if (output == nullptr || (config.packet_size != 188 && config.packet_size != 204)) {
        usage(argv[0]);
        return 1;
    }
    const auto stream = generate_ts(config);
    FILE *file = fopen(output, "wb");
    if (file == nullptr) {
        perror(output);
        return 1;
    }
    const bool complete = fwrite(stream.data(), 1, stream.size(), file) == stream.size();
    if (fclose(file) != 0 || !complete) {
        perror(output);
        return 1;
    }
    return 0;
}
