// tsgen: writes a deterministic test transport stream.
#include "standard_descriptors.h"
#include "ts_generator.h"
#include "ts_packet.h"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <vector>

namespace {
// The stream defaults to stderr for the error paths; --help passes stdout so the text can be
// piped. The name goes in twice because the format shows two forms, plain and paced.
void usage(const char *name, FILE *stream = stderr) {
    fprintf(stream,
            "Usage: %s [-n packets] [-s 188|204] [-S seed] -o file\n"
            "       %s --rate=MBPS [--max-rate=MBPS] [--swing=S] [--seconds=S] [--pcr-pid=PID]\n"
            "          [--pcr-interval=MS] [--wrap-after=S] [--discontinuity=PACKET]\n"
            "          [--programs=1|2] [--no-psi] [-s 188|204] [-S seed] -o file\n",
            name, name);
    fputs("  -n packets : number of packets (default 1000)\n"
          "  -s 188|204 : packet size (default 188)\n"
          "  -S seed    : seed of the payload bytes (default 1)\n"
          "  -o file    : output file\n"
          "  --rate=MBPS          : a stream paced by its PCR at this rate (Mbit/s)\n"
          "  --max-rate=MBPS      : the rate swings between --rate and this (default constant)\n"
          "  --swing=S            : period of that swing in seconds (default 4)\n"
          "  --seconds=S          : length of the stream in seconds (default 10)\n"
          "  --pcr-pid=PID        : PID of the PCR (default 256)\n"
          "  --pcr-interval=MS    : time between PCRs in milliseconds (default 40)\n"
          "  --wrap-after=S       : the 33-bit PCR base wraps S seconds into the stream\n"
          "  --discontinuity=PACKET : the clock jumps back an hour at this packet, flagged\n"
          "  --programs=1|2       : 2 adds a program whose clock runs at half speed (PID 512)\n"
          "  --no-psi             : no PAT or PMT\n"
          "  --help     : show this text and exit\n",
          stream);
}

// Numbering starts at 0x100, above any single character, so a long option's value can't collide
// with a short option letter in the same switch.
enum LongOption {
    OPTION_HELP = 0x100,
    OPTION_RATE,
    OPTION_MAX_RATE,
    OPTION_SWING,
    OPTION_SECONDS,
    OPTION_PCR_PID,
    OPTION_PCR_INTERVAL,
    OPTION_WRAP_AFTER,
    OPTION_DISCONTINUITY,
    OPTION_PROGRAMS,
    OPTION_NO_PSI,
};

// A null flag pointer makes getopt_long return the entry's last field, which the switch in main
// selects on. The zeroed last entry ends the table and must stay last.
const struct option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, OPTION_HELP},
    {"rate", required_argument, nullptr, OPTION_RATE},
    {"max-rate", required_argument, nullptr, OPTION_MAX_RATE},
    {"swing", required_argument, nullptr, OPTION_SWING},
    {"seconds", required_argument, nullptr, OPTION_SECONDS},
    {"pcr-pid", required_argument, nullptr, OPTION_PCR_PID},
    {"pcr-interval", required_argument, nullptr, OPTION_PCR_INTERVAL},
    {"wrap-after", required_argument, nullptr, OPTION_WRAP_AFTER},
    {"discontinuity", required_argument, nullptr, OPTION_DISCONTINUITY},
    {"programs", required_argument, nullptr, OPTION_PROGRAMS},
    {"no-psi", no_argument, nullptr, OPTION_NO_PSI},
    {nullptr, 0, nullptr, 0},
};

// Rejects option text that isn't a number as well, since strtod and strtoul then give 0. The PCR
// PID must lie strictly between 0, the PAT's PID, and the null PID. max_rate_mbps goes unchecked
// because a value not above rate_mbps just means a constant rate.
bool paced_config_is_sane(const PacedTsConfig &paced) {
    return paced.rate_mbps > 0.0 && paced.seconds > 0.0 && paced.swing_seconds > 0.0 &&
           paced.pcr_interval_ms > 0.0 && paced.pcr_pid > 0 && paced.pcr_pid < TS_PID_NULL &&
           (paced.programs == 1 || paced.programs == 2);
}
} // namespace

int main(int argc, char **argv) {
    // Must precede fopen: the system hands out the lowest free descriptor, so with stderr closed
    // the output file could become descriptor 2 and receive perror's text.
    open_closed_standard_descriptors();
    TsGeneratorConfig config;
    PacedTsConfig paced;
    // Only --rate sets this. The other paced options merely fill their fields, and without --rate
    // they have no effect on the stream.
    bool is_paced = false;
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
        case OPTION_RATE:
            is_paced = true;
            paced.rate_mbps = strtod(optarg, nullptr);
            break;
        case OPTION_MAX_RATE:
            paced.max_rate_mbps = strtod(optarg, nullptr);
            break;
        case OPTION_SWING:
            paced.swing_seconds = strtod(optarg, nullptr);
            break;
        case OPTION_SECONDS:
            paced.seconds = strtod(optarg, nullptr);
            break;
        case OPTION_PCR_PID:
            // Base 0 takes decimal or 0x-prefixed hex, so 256 and 0x100 name the same PID; a
            // leading 0 means octal.
            paced.pcr_pid = static_cast<uint16_t>(strtoul(optarg, nullptr, 0));
            break;
        case OPTION_PCR_INTERVAL:
            paced.pcr_interval_ms = strtod(optarg, nullptr);
            break;
        case OPTION_WRAP_AFTER:
            // Starts the clock S seconds short of the wrap, in 27 MHz ticks: --wrap-after=2 gives
            // 2576980377600 - 54000000 = 2576926377600.
            paced.pcr_start =
                TSGEN_PCR_WRAP - static_cast<uint64_t>(strtod(optarg, nullptr) * 27e6);
            break;
        case OPTION_DISCONTINUITY:
            paced.discontinuity_packet = strtoll(optarg, nullptr, 10);
            break;
        case OPTION_PROGRAMS:
            paced.programs = atoi(optarg);
            break;
        case OPTION_NO_PSI:
            paced.psi = false;
            break;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    // Checked after the loop, so options may come in any order. The paced settings count only when
    // --rate was given.
    if (output == nullptr || !ts_packet_size_valid(config.packet_size) ||
        (is_paced && !paced_config_is_sane(paced))) {
        usage(argv[0]);
        return 1;
    }
    // -s and -S are parsed into config alone and copied here, so they serve both generators
    // wherever they stand on the command line.
    paced.packet_size = config.packet_size;
    paced.seed = config.seed;
    // Built whole in memory before fopen truncates the output, so rejected options leave an
    // existing file untouched.
    const std::vector<uint8_t> stream = is_paced ? generate_paced_ts(paced) : generate_ts(config);
    FILE *file = fopen(output, "wb");
    if (file == nullptr) {
        perror(output);
        return 1;
    }
    // The result is kept rather than acted on at once, so the file is closed even after a short
    // write.
    const bool complete = fwrite(stream.data(), 1, stream.size(), file) == stream.size();
    // fclose flushes buffered bytes and can fail when fwrite succeeded, for instance on a full
    // disk, so both decide the exit status.
    if (fclose(file) != 0 || !complete) {
        perror(output);
        return 1;
    }
    return 0;
}
