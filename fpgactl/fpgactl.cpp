// fpgactl: fpgalib's registers, identity, board codes and expander pins on
// the command line. Uses only the library's public interface.
#include "fpgalib.h"
#include "register_lookup.h"
#include "standard_descriptors.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <syslog.h>

namespace {

enum Status { OK = 0, LIBRARY_FAILURE = 1, USAGE_ERROR = 2 };

const char *program = "fpgactl";
bool json = false;

void print_usage(FILE *out) {
    fprintf(out,
            "Usage: %s [--json] COMMAND [ARGS]\n"
            "  list                        the register table with its fields\n"
            "  get REG[.FIELD]...          read registers or fields (REG: name or address)\n"
            "  set REG[.FIELD] VALUE       write a register, or read-modify-write a field\n"
            "  dump                        read every register of the table\n"
            "  identity                    FPGA version, type, type2 and type code\n"
            "  board                       board revision, part list, platform, manufacturer, "
            "cabled\n"
            "  pin get [v171|v310] PIN     read an expander pin (0-23; default v171)\n"
            "  pin set [v171|v310] PIN 0|1 drive an expander pin low or high\n"
            "Options:\n"
            "  --json                      output of the read commands as JSON\n"
            "  --help                      this text\n"
            "Status: 0 success, 1 the library reported a failure, 2 usage error.\n",
            program);
}

int usage_error(const char *format, const char *argument) {
    fprintf(stderr, "%s: ", program);
    fprintf(stderr, format, argument);
    fputc('\n', stderr);
    print_usage(stderr);
    return USAGE_ERROR;
}

int library_failure(const char *what) {
    fprintf(stderr, "%s: %s failed\n", program, what);
    return LIBRARY_FAILURE;
}

void print_json_string(const char *text) {
    putchar('"');
    for (const char *p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\')
            printf("\\%c", c);
        else if (c < 0x20)
            printf("\\u%04x", c);
        else
            putchar(c);
    }
    putchar('"');
}

void print_field_range(const RegSpecField &field) {
    if (field.bits == 1)
        printf("[%u]", field.first_bit);
    else
        printf("[%u:%u]", field.first_bit + field.bits - 1, field.first_bit);
}

int run_list() {
    if (json)
        putchar('[');
    for (int r = 0; r < REGSPEC_FPGA_COUNT; ++r) {
        const RegSpec &reg = regspec_fpga_table[r];
        const int fields = field_count(reg);
        if (json) {
            printf("%s{\"name\":\"%s\",\"addr\":%d,\"bits\":%d,\"flag\":%d,\"desc\":", r ? "," : "",
                   reg.name, reg.addr, reg.bits, reg.flag);
            print_json_string(reg.desc);
            fputs(",\"fields\":[", stdout);
            for (int f = 0; f < fields; ++f) {
                const RegSpecField &field = reg.fields[f];
                printf("%s{\"name\":\"%s\",\"first_bit\":%u,\"bits\":%u,\"desc\":", f ? "," : "",
                       field.name, field.first_bit, field.bits);
                print_json_string(field.desc);
                putchar('}');
            }
            fputs("]}", stdout);
            continue;
        }
        printf("0x%03X  %-26s %2d bits  flag %d\n", reg.addr, reg.name, reg.bits, reg.flag);
        for (int f = 0; f < fields; ++f) {
            fputs("         ", stdout);
            print_field_range(reg.fields[f]);
            printf(" %s\n", reg.fields[f].name);
        }
    }
    if (json)
        puts("]");
    return OK;
}

// One register (and its fields) or one field, as text or a JSON object.
void print_value(const RegisterTarget &target, uint32_t value, bool first) {
    const RegSpec &reg = *target.reg;
    if (json) {
        if (target.field != nullptr) {
            printf("%s{\"name\":\"%s.%s\",\"addr\":%d,\"value\":%u}", first ? "" : ",", reg.name,
                   target.field->name, reg.addr, extract_field(*target.field, value));
            return;
        }
        printf("%s{\"name\":\"%s\",\"addr\":%d,\"value\":%u,\"fields\":{", first ? "" : ",",
               reg.name, reg.addr, value);
        for (int f = 0; f < field_count(reg); ++f)
            printf("%s\"%s\":%u", f ? "," : "", reg.fields[f].name,
                   extract_field(reg.fields[f], value));
        fputs("}}", stdout);
        return;
    }
    if (target.field != nullptr) {
        printf("%s.%s = 0x%X\n", reg.name, target.field->name, extract_field(*target.field, value));
        return;
    }
    printf("%s (0x%X) = 0x%X\n", reg.name, reg.addr, value);
    for (int f = 0; f < field_count(reg); ++f)
        printf("  %s = 0x%X\n", reg.fields[f].name, extract_field(reg.fields[f], value));
}

int resolve(const char *text, RegisterTarget &target) {
    switch (find_target(text, target)) {
    case LookupResult::found:
        return OK;
    case LookupResult::unknown_register:
        return usage_error("unknown register '%s' (see fpgactl list)", text);
    case LookupResult::unknown_field:
        return usage_error("unknown field in '%s' (see fpgactl list)", text);
    }
    return USAGE_ERROR;
}

int run_get(int count, char **names) {
    if (count == 0)
        return usage_error("%s: name a register", "get");
    RegisterTarget targets[64];
    if (count > 64)
        return usage_error("%s: at most 64 registers at a time", "get");
    for (int i = 0; i < count; ++i)
        if (const int status = resolve(names[i], targets[i]))
            return status;
    fpgalib_init(0);
    if (json)
        putchar('[');
    for (int i = 0; i < count; ++i) {
        const int value = fpgalib_reg_read(targets[i].reg->addr);
        if (value < 0) {
            fflush(stdout);
            return library_failure(fpgalib_reg_name(targets[i].reg->addr));
        }
        print_value(targets[i], static_cast<uint32_t>(value), i == 0);
    }
    if (json)
        puts("]");
    return OK;
}

int run_set(int count, char **words) {
    if (count != 2)
        return usage_error("%s: give REG[.FIELD] and VALUE", "set");
    RegisterTarget target;
    if (const int status = resolve(words[0], target))
        return status;
    uint32_t value;
    if (!parse_unsigned(words[1], value))
        return usage_error("'%s' is not a number (decimal or 0x-hex)", words[1]);
    const uint32_t bits = target_bits(target);
    if (bits < 32 && value >> bits != 0) {
        fprintf(stderr, "%s: %s is %u bits wide: 0x%X does not fit\n", program, words[0], bits,
                value);
        return USAGE_ERROR;
    }
    fpgalib_init(1);
    const int addr = target.reg->addr;
    uint32_t word = value;
    if (target.field != nullptr) {
        const int current = fpgalib_reg_read(addr);
        if (current < 0)
            return library_failure(fpgalib_reg_name(addr));
        word = insert_field(*target.field, static_cast<uint32_t>(current), value);
    }
    if (fpgalib_reg_write(addr, static_cast<int>(word)) != 0)
        return library_failure(fpgalib_reg_name(addr));
    return OK;
}

// The library's runs repeat one register address, so the table's registers
// cannot share a transfer: each costs exactly one.
int run_dump() {
    fpgalib_init(0);
    if (json)
        putchar('[');
    for (int r = 0; r < REGSPEC_FPGA_COUNT; ++r) {
        const RegisterTarget target{&regspec_fpga_table[r], nullptr};
        uint16_t value = 0;
        if (fpgalib_reg_read_words(target.reg->addr, &value, 1) != 0) {
            fflush(stdout);
            return library_failure(fpgalib_reg_name(target.reg->addr));
        }
        if (json) {
            printf("%s{\"name\":\"%s\",\"addr\":%d,\"value\":%u}", r ? "," : "", target.reg->name,
                   target.reg->addr, value);
        } else {
            printf("%s (0x%X) = 0x%X\n", target.reg->name, target.reg->addr, value);
        }
    }
    if (json)
        puts("]");
    return OK;
}

const char *type_name(int code) {
    switch (code) {
    case 0x0:
        return "no type given";
    case 0x1:
        return "DVB-T (re)modulator with IFFT ASIC";
    case 0x2:
        return "DVB-T repeater with IFFT ASIC";
    case 0x3:
        return "ATSC modulator with NIOS1";
    case 0x4:
        return "DAB modulator";
    case 0x5:
        return "DVB-T (re)modulator";
    case 0x6:
        return "DVB-T repeater";
    case 0x8:
        return "ATSC modulator without NIOS1";
    case 0x9:
        return "DVB-T2 modulator";
    case 0xA:
        return "IBOC repeater";
    case 0xB:
        return "ISDB-T modulator";
    case 0xC:
        return "diagnosis FPGA";
    case 0xD:
        return "ATSC 3.0 modulator";
    default:
        return "unknown";
    }
}

int run_identity() {
    fpgalib_init(0);
    const int version = fpgalib_fpga_version();
    if (version < 0)
        return library_failure("reading the FPGA version");
    const int type = fpgalib_fpga_type();
    if (type < 0)
        return library_failure("reading the FPGA type");
    const int type2 = fpgalib_fpga_type2();
    if (type2 < 0)
        return library_failure("reading the FPGA type2");
    const int code = fpgalib_fpga_type_code();
    if (json) {
        printf("{\"version\":%d,\"type\":%d,\"type2\":%d,\"type_code\":%d,\"type_name\":\"%s\"}\n",
               version, type, type2, code, type_name(code));
        return OK;
    }
    printf("version = 0x%04X\ntype = 0x%04X\ntype2 = 0x%04X\ntype code = 0x%X (%s)\n", version,
           type, type2, code, type_name(code));
    return OK;
}

int run_board() {
    struct {
        const char *name;
        int (*query)();
        int value;
    } codes[] = {
        {"revision", fpgalib_pcb_rev, 0},      {"partlist", fpgalib_pcb_partlist, 0},
        {"platform", fpgalib_pcb_platform, 0}, {"manufacturer", fpgalib_pcb_manufacturer, 0},
        {"cabled", fpgalib_pcb_cabled, 0},
    };
    for (auto &code : codes)
        code.value = code.query();
    // The library reports no failure of its own here: a code line that could
    // not be read shows as a value.
    if (json) {
        putchar('{');
        for (const auto &code : codes)
            printf("%s\"%s\":%d", &code == codes ? "" : ",", code.name, code.value);
        puts("}");
        return OK;
    }
    for (const auto &code : codes)
        printf("%s = %d\n", code.name, code.value);
    return OK;
}

int run_pin(int count, char **words) {
    if (count < 1)
        return usage_error("%s: get or set", "pin");
    const bool set = strcmp(words[0], "set") == 0;
    if (!set && strcmp(words[0], "get") != 0)
        return usage_error("pin %s: get or set", words[0]);
    int at = 1;
    bool v310 = false;
    if (at < count && (strcasecmp(words[at], "v171") == 0 || strcasecmp(words[at], "v310") == 0))
        v310 = strcasecmp(words[at++], "v310") == 0;
    if (count - at != (set ? 2 : 1))
        return usage_error("pin %s: wrong number of arguments", words[0]);
    uint32_t pin, level = 0;
    if (!parse_unsigned(words[at], pin) || pin > 23)
        return usage_error("pin '%s': give 0 to 23", words[at]);
    if (set && (!parse_unsigned(words[at + 1], level) || level > 1))
        return usage_error("pin level '%s': give 0 or 1", words[at + 1]);
    const char *expander = v310 ? "v310" : "v171";
    if (set) {
        const int result = v310 ? fpgalib_v310_write_pin(static_cast<int>(pin), level != 0)
                                : fpgalib_v171_write_pin(static_cast<int>(pin), level != 0);
        return result == 0 ? OK : library_failure("writing the pin");
    }
    const int value = v310 ? fpgalib_v310_read_pin(static_cast<int>(pin))
                           : fpgalib_v171_read_pin(static_cast<int>(pin));
    if (value < 0)
        return library_failure("reading the pin");
    if (json)
        printf("{\"expander\":\"%s\",\"pin\":%u,\"value\":%d}\n", expander, pin, value);
    else
        printf("%s pin %u = %d\n", expander, pin, value);
    return OK;
}

} // namespace

int main(int argc, char **argv) {
    open_closed_standard_descriptors();
    enum { OPTION_JSON = 0x100, OPTION_HELP };
    static const struct option long_options[] = {
        {"json", no_argument, nullptr, OPTION_JSON},
        {"help", no_argument, nullptr, OPTION_HELP},
        {nullptr, 0, nullptr, 0},
    };
    int option;
    // '+': the first word that is not an option is the command.
    while ((option = getopt_long(argc, argv, "+", long_options, nullptr)) != -1) {
        switch (option) {
        case OPTION_JSON:
            json = true;
            break;
        case OPTION_HELP:
            print_usage(stdout);
            return OK;
        default:
            print_usage(stderr);
            return USAGE_ERROR;
        }
    }
    if (optind >= argc)
        return usage_error("%s", "give a command");
    // The library's reasons go to the system log; an engineer at the prompt
    // wants them on the terminal too.
    openlog(nullptr, LOG_PERROR, LOG_USER);
    const char *command = argv[optind];
    const int count = argc - optind - 1;
    char **rest = argv + optind + 1;
    const bool takes_no_arguments = strcmp(command, "list") == 0 || strcmp(command, "dump") == 0 ||
                                    strcmp(command, "identity") == 0 ||
                                    strcmp(command, "board") == 0;
    if (takes_no_arguments && count != 0)
        return usage_error("%s takes no arguments", command);
    if (strcmp(command, "list") == 0)
        return run_list();
    if (strcmp(command, "get") == 0)
        return run_get(count, rest);
    if (strcmp(command, "set") == 0)
        return run_set(count, rest);
    if (strcmp(command, "dump") == 0)
        return run_dump();
    if (strcmp(command, "identity") == 0)
        return run_identity();
    if (strcmp(command, "board") == 0)
        return run_board();
    if (strcmp(command, "pin") == 0)
        return run_pin(count, rest);
    return usage_error("unknown command '%s'", command);
}
