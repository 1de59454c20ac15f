// tsgen: writes a deterministic test transport stream.
#include "ts_generator.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
void usage(const char *name) {
    fprintf(stderr, "Usage: %s [-n packets] [-s 188|204] [-S seed] -o file\n", name);
}
} // namespace

int main(int argc, char **argv) {
    TsGeneratorConfig config;
    const char *output = nullptr;
    int option;
    while ((option = getopt(argc, argv, "n:s:S:o:")) != -1) {
        switch (option) {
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
