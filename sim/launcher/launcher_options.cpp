// boardsim's command line: options, their checks and the environment they set.
#include "launcher/launcher_options.h"

#include "interpose/real_libc.h"
#include "state/faults.h"
#include "state/state_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace boardsim {
namespace {

// Turns boardsim's arguments into a LauncherOptions, and that in turn into state files and
// environment variables. parse_launcher_options checks each number, rate and fault list as it
// reads it and records the result, writing no preset yet. apply_presets has to run after it, with
// state_dir filled in and the directory present, because its files go below that path. It sets the
// environment last, once the file steps it checks have succeeded, so that the program then started
// inherits it.
constexpr const char *USAGE =
    "Usage: boardsim [options] -- PROGRAM [ARGS...]\n"
    "Runs PROGRAM with the board's devices simulated.\n"
    "  --dir DIR              state directory (default: a fresh temporary one)\n"
    "  --fresh                empty the capture and the logs of DIR first\n"
    "  --window-address ADDR  physical address published for the FPGA window\n"
    "  --dspmmu-text TEXT     whole text of /proc/driver/dspmmu\n"
    "  --fpga-version V       preset FPGA register 0\n"
    "  --fpga-type V          preset FPGA register 136\n"
    "  --fpga-type2 V         preset FPGA register 137\n"
    "  --reg ADDR=VALUE       preset any FPGA register\n"
    "  --board-rev N          board revision on the ID lines (0-63)\n"
    "  --board-partlist N     part-list code (0-127)\n"
    "  --board-platform N     platform code (0-63)\n"
    "  --board-manufacturer N manufacturer code (0-127)\n"
    "  --board-cabled 0|1     cabled flag\n"
    "  --tsdma-rate BPS       modelled TS DMA device rate in bit/s (default: unpaced)\n"
    "  --monitor-rate BPS     rate of the simulated monitor stream in bit/s (default 10 Mbit/s)\n"
    "  --uptime-step S        virtual uptime advancing S seconds per query\n"
    "  --faults SPEC          faults on demand, e.g. tsdma0.write=EIO,spi.transfer=EIO@2\n"
    "  --help                 show this text and exit\n"
    "Without --dir the state directory's path is printed on standard error; it is kept.\n"
    "Environment: BOARDSIM_EMULATOR=\"qemu-arm -L SYSROOT\" runs PROGRAM through that emulator.\n";

// Base 0 lets the prefix choose: "16", "0x10" and "020" all give 16. errno is cleared first
// because strtoul reports overflow only there; the end checks refuse an empty text and trailing
// characters such as "12x". value is overwritten even on failure, so use it only after true.
bool parse_number(const char *text, unsigned long &value) {
    char *end = nullptr;
    errno = 0;
    value = strtoul(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

// A rate in bit/s: a number above 0, nothing after it.
bool valid_rate(const char *option, const char *text) {
    char *end = nullptr;
    errno = 0;
    const double rate = strtod(text, &end);
    // A NaN fails the comparison with 0 and an infinity the upper bound, so both are refused
    // although strtod accepts them. 2e7 passes; 1e15 itself does not.
    if (errno == 0 && end != text && *end == '\0' && rate > 0.0 && rate < 1e15)
        return true;
    fprintf(stderr,
            "boardsim: %s needs a rate in bit/s above 0, such as 20000000 or 2e7, not \"%s\"\n",
            option, text);
    return false;
}

// Base 10 only: "010" is ten, and "0x10" stops at the x and is refused. The signed parse lets "-1"
// be seen as negative; 0 is allowed.
bool valid_step(const char *text) {
    char *end = nullptr;
    errno = 0;
    const long step = strtol(text, &end, 10);
    if (errno == 0 && end != text && *end == '\0' && step >= 0 && step <= 1000000)
        return true;
    fprintf(stderr, "boardsim: --uptime-step needs whole seconds from 0 to 1000000, not \"%s\"\n",
            text);
    return false;
}

// Appends without looking for an earlier entry of the same address, so duplicates stay in
// command-line order. The address is not checked here: callers pass a fixed one or one already
// below FPGA_REGISTER_COUNT.
bool parse_register_value(const char *option, const char *text, int address,
                          LauncherOptions &options) {
    unsigned long value;
    if (!parse_number(text, value) || value > 0xFFFF) {
        fprintf(stderr, "boardsim: %s needs a 16-bit value, not \"%s\"\n", option, text);
        return false;
    }
    options.registers.emplace_back(address, static_cast<uint16_t>(value));
    return true;
}

// Ties an option's name to the index used for both its limit in BOARD_CODE_LIMITS and its slot in
// board_codes.
struct BoardCodeOption {
    const char *option;
    BoardCode code;
};
constexpr BoardCodeOption BOARD_CODE_OPTIONS[] = {
    {"--board-rev", BOARD_REV},           {"--board-partlist", BOARD_PARTLIST},
    {"--board-platform", BOARD_PLATFORM}, {"--board-manufacturer", BOARD_MANUFACTURER},
    {"--board-cabled", BOARD_CABLED},
};

// Handles a board-ID option; false when `option` is none of them.
bool parse_board_code(const std::string &option, const char *text, LauncherOptions &options,
                      bool &valid) {
    for (const BoardCodeOption &entry : BOARD_CODE_OPTIONS) {
        if (option != entry.option)
            continue;
        unsigned long value;
        const unsigned limit = BOARD_CODE_LIMITS[entry.code];
        // The limit is inclusive. valid is assigned only once an option matches, so it means
        // something only when the function returns true.
        valid = parse_number(text, value) && value <= limit;
        if (valid)
            options.board_codes[entry.code] = static_cast<uint8_t>(value);
        else
            fprintf(stderr, "boardsim: %s needs a value from 0 to %u, not \"%s\"\n", entry.option,
                    limit, text);
        // True even for a bad value: the option was recognised, and the caller must not go on to
        // call it unknown.
        return true;
    }
    return false;
}

// Writes just the codes that were given; the bytes of the others stay as the file has them after
// loading.
bool write_board_codes(const std::string &dir, const LauncherOptions &options) {
    bool any = false;
    for (const auto &code : options.board_codes)
        any = any || code.has_value();
    // With no code given the expander file is neither created nor opened.
    if (!any)
        return true;
    const std::string path = dir + "/" + I2C1_EXPANDERS;
    const int fd = open_state_file(path, O_RDWR | O_CREAT | O_CLOEXEC);
    ExpanderImage image;
    // The image is not used further here, but loading it must succeed before any code is written
    // over the file.
    bool written = fd >= 0 && load_expander_image(fd, image);
    for (int code = 0; written && code < BOARD_CODE_COUNT; ++code) {
        const auto &value = options.board_codes[code];
        // One byte per code, at its BoardCode index from BOARD_CODES_OFFSET: index 2 goes to
        // offset + 2. The first failed write ends the loop.
        if (value)
            written = pwrite(fd, &*value, 1, BOARD_CODES_OFFSET + code) == 1;
    }
    if (!written)
        fprintf(stderr, "boardsim: cannot write %s: %s\n", path.c_str(), strerror(errno));
    // Closed only after the message, since closing could change the errno that it prints.
    if (fd >= 0)
        real::close(fd);
    return written;
}

bool write_file(const std::string &path, const std::string &text) {
    FILE *file = open_state_stream(path, "we");
    if (file == nullptr || fputs(text.c_str(), file) < 0) {
        fprintf(stderr, "boardsim: cannot write %s: %s\n", path.c_str(), strerror(errno));
        if (file != nullptr)
            fclose(file);
        return false;
    }
    // fputs may leave the text in the stream's buffer, so a full disk can show up only when fclose
    // flushes it; its result therefore counts as part of the write.
    return fclose(file) == 0;
}

} // namespace

// Leaves i at "--", or at argc when there is none. For "boardsim --fresh -- prog", i stops at 2
// and 3 is returned.
int parse_launcher_options(int argc, char **argv, LauncherOptions &options) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--")
            break;
        if (option == "--help") {
            fputs(USAGE, stdout);
            return LAUNCHER_HELP;
        }
        if (option == "--fresh") {
            options.fresh_capture = true;
            continue;
        }
        // The options from here on take a value, so those without one have to be handled above
        // this check.
        if (i + 1 >= argc) {
            fprintf(stderr, "boardsim: %s needs a value\n%s", option.c_str(), USAGE);
            return -1;
        }
        // Takes the next argument whatever it looks like, even with a leading dash. From here on
        // argv[i - 1] is the option and argv[i] its value.
        const char *value = argv[++i];
        unsigned long number;
        bool valid_code = false;
        if (parse_board_code(option, value, options, valid_code)) {
            if (!valid_code)
                return -1;
        } else if (option == "--dir") {
            options.state_dir = value;
        } else if (option == "--window-address") {
            // Where unsigned long has 64 bits, the range check keeps the cast below from dropping
            // high bits.
            if (!parse_number(value, number) || number > 0xFFFFFFFFUL) {
                fprintf(stderr, "boardsim: bad window address \"%s\"\n", value);
                return -1;
            }
            options.window_address = static_cast<uint32_t>(number);
        } else if (option == "--dspmmu-text") {
            options.dspmmu_text = value;
        } else if (option == "--fpga-version") {
            if (!parse_register_value(argv[i - 1], value, 0, options))
                return -1;
        } else if (option == "--fpga-type") {
            if (!parse_register_value(argv[i - 1], value, 136, options))
                return -1;
        } else if (option == "--fpga-type2") {
            if (!parse_register_value(argv[i - 1], value, 137, options))
                return -1;
        } else if (option == "--reg") {
            // Splits at the first '=': "136=0x21" gives address text "136" and value text "0x21".
            // Without '=' the address text stays empty, and the check below stops before number is
            // read.
            const char *equals = strchr(value, '=');
            const std::string address_text =
                equals != nullptr ? std::string(value, equals) : std::string();
            if (equals == nullptr || !parse_number(address_text.c_str(), number) ||
                number >= static_cast<unsigned long>(FPGA_REGISTER_COUNT)) {
                fprintf(stderr,
                        "boardsim: --reg needs ADDR=VALUE with ADDR from 0 to %d, not \"%s\"\n",
                        FPGA_REGISTER_COUNT - 1, value);
                return LAUNCHER_BAD_VALUE;
            }
            if (!parse_register_value("--reg", equals + 1, static_cast<int>(number), options))
                return -1;
        } else if (option == "--tsdma-rate") {
            if (!valid_rate("--tsdma-rate", value))
                return LAUNCHER_BAD_VALUE;
            // The text is passed on as typed; the parsed number served only for the check.
            options.environment.emplace_back("BOARDSIM_TSDMA_RATE", value);
        } else if (option == "--monitor-rate") {
            if (!valid_rate("--monitor-rate", value))
                return LAUNCHER_BAD_VALUE;
            options.environment.emplace_back("BOARDSIM_MONITOR_RATE", value);
        } else if (option == "--uptime-step") {
            if (!valid_step(value))
                return LAUNCHER_BAD_VALUE;
            // "--uptime-step 5" becomes BOARDSIM_UPTIME=step:5.
            options.environment.emplace_back("BOARDSIM_UPTIME", std::string("step:") + value);
        } else if (option == "--faults") {
            std::string complaint;
            // Checked with the same function that the preloaded library applies before main, so a
            // bad list is reported before the program is started at all.
            if (!check_faults(value, complaint)) {
                fprintf(stderr, "boardsim: --faults: %s\n", complaint.c_str());
                return LAUNCHER_BAD_VALUE;
            }
            options.environment.emplace_back("BOARDSIM_FAULTS", value);
        } else {
            fprintf(stderr, "boardsim: unknown option %s\n%s", option.c_str(), USAGE);
            return -1;
        }
    }
    // Covers both a missing "--", where i equals argc, and a "--" with nothing after it.
    if (i + 1 >= argc) {
        fprintf(stderr, "boardsim: no program given\n%s", USAGE);
        return -1;
    }
    return i + 1;
}

bool apply_presets(const LauncherOptions &options) {
    const std::string &dir = options.state_dir;
    // Has to come before the log is opened below, which creates it anew. Only these three files
    // go; registers and board codes from an earlier run remain. A file that is not there is no
    // error.
    if (options.fresh_capture) {
        for (const char *file : {TSDMA0_CAPTURE, EVENTS_LOG, SYSLOG_LOG})
            unlink((dir + "/" + file).c_str());
    }
    // The whole text wins over a window address when both are given; with neither,
    // ensure_dspmmu_text is left to provide the file.
    if (options.dspmmu_text) {
        if (!write_file(dir + "/" + DSPMMU_TEXT, *options.dspmmu_text))
            return false;
    } else if (options.window_address) {
        write_dspmmu_text(dir, *options.window_address);
    } else {
        ensure_dspmmu_text(dir);
    }
    if (!options.registers.empty()) {
        const std::string path = dir + "/" + FPGA_REGISTERS;
        const int fd = open_state_file(path, O_RDWR | O_CREAT | O_CLOEXEC);
        // Sets the file to its full size of two bytes per register. A new file reads as zeros,
        // while an existing one keeps its values, so presets are laid over an earlier run's.
        if (fd < 0 || ftruncate(fd, FPGA_REGISTER_COUNT * 2) != 0) {
            fprintf(stderr, "boardsim: cannot write %s: %s\n", path.c_str(), strerror(errno));
            return false;
        }
        for (const auto &[address, value] : options.registers) {
            // Low byte first: 0x1234 for register 136 is stored as 0x34, 0x12 at offset 272.
            // Entries are written in command-line order, so the last one for an address wins.
            const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF),
                                      static_cast<uint8_t>(value >> 8)};
            if (pwrite(fd, bytes, 2, static_cast<off_t>(address) * 2) != 2) {
                fprintf(stderr, "boardsim: cannot write %s: %s\n", path.c_str(), strerror(errno));
                real::close(fd);
                return false;
            }
        }
        real::close(fd);
    }
    if (!write_board_codes(dir, options))
        return false;
    // There from the start, so that reading it never fails before a first
    // message.
    const std::string syslog_path = dir + "/" + SYSLOG_LOG;
    // Opened without O_TRUNC, so messages of an earlier run survive unless --fresh removed the
    // file.
    const int syslog_fd = open_state_file(syslog_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC);
    if (syslog_fd < 0) {
        fprintf(stderr, "boardsim: cannot write %s: %s\n", syslog_path.c_str(), strerror(errno));
        return false;
    }
    real::close(syslog_fd);
    // Overwrites inherited variables, so an option beats the caller's environment; of a repeated
    // option the last value stays.
    for (const auto &[name, value] : options.environment)
        setenv(name.c_str(), value.c_str(), 1);
    return true;
}

} // namespace boardsim
