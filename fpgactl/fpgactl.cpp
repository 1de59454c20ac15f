// fpgactl: fpgalib's registers, identity, board codes and expander pins on
// the command line. Uses only the library's public interface.
#include "fpgalib.h"
#include "register_lookup.h"
#include "standard_descriptors.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

enum Status { OK = 0, LIBRARY_FAILURE = 1, USAGE_ERROR = 2 };

const char *program = "fpgactl";

struct BoardCode {
    const char *name;
    int value;
};

// How the read commands show what they read: text for the terminal, or JSON.
// Chosen once from the command line; the commands only hand it values.
class OutputForm {
  public:
    virtual ~OutputForm() = default;
    // A run of entries (list, get, dump) and its separators.
    virtual void begin_entries() const {}
    virtual void end_entries() const {}
    virtual void table_entry(const RegSpec &reg, bool first) const = 0;
    // One register, with its fields when `with_fields`, or one field of it.
    virtual void register_value(const RegSpec &reg, uint32_t value, bool with_fields,
                                bool first) const = 0;
    virtual void field_value(const RegSpec &reg, const RegSpecField &field, uint32_t value,
                             bool first) const = 0;
    virtual void identity(int version, int type, int type2, int code,
                          const char *type_name) const = 0;
    virtual void board(const BoardCode *codes, int count) const = 0;
    virtual void pin(const char *expander, unsigned pin, int value) const = 0;
};

void print_field_range(const RegSpecField &field) {
    if (field.bits == 1)
        printf("[%u]", field.first_bit);
    else
        printf("[%u:%u]", field.first_bit + field.bits - 1, field.first_bit);
}

class TextForm final : public OutputForm {
  public:
    void table_entry(const RegSpec &reg, bool) const override {
        printf("0x%03X  %-26s %2d bits  flag %d\n", reg.addr, reg.name, reg.bits, reg.flag);
        for (int f = 0; f < field_count(reg); ++f) {
            fputs("         ", stdout);
            print_field_range(reg.fields[f]);
            printf(" %s\n", reg.fields[f].name);
        }
    }
    void register_value(const RegSpec &reg, uint32_t value, bool with_fields, bool) const override {
        printf("%s (0x%X) = 0x%X\n", reg.name, reg.addr, value);
        if (!with_fields)
            return;
        for (int f = 0; f < field_count(reg); ++f)
            printf("  %s = 0x%X\n", reg.fields[f].name, extract_field(reg.fields[f], value));
    }
    void field_value(const RegSpec &reg, const RegSpecField &field, uint32_t value,
                     bool) const override {
        printf("%s.%s = 0x%X\n", reg.name, field.name, extract_field(field, value));
    }
    void identity(int version, int type, int type2, int code,
                  const char *type_name) const override {
        printf("version = 0x%04X\ntype = 0x%04X\ntype2 = 0x%04X\ntype code = 0x%X (%s)\n", version,
               type, type2, code, type_name);
    }
    void board(const BoardCode *codes, int count) const override {
        for (int i = 0; i < count; ++i)
            printf("%s = %d\n", codes[i].name, codes[i].value);
    }
    void pin(const char *expander, unsigned pin, int value) const override {
        printf("%s pin %u = %d\n", expander, pin, value);
    }
};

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

class JsonForm final : public OutputForm {
  public:
    void begin_entries() const override { putchar('['); }
    void end_entries() const override { puts("]"); }
    void table_entry(const RegSpec &reg, bool first) const override {
        printf("%s{\"name\":\"%s\",\"addr\":%d,\"bits\":%d,\"flag\":%d,\"desc\":", first ? "" : ",",
               reg.name, reg.addr, reg.bits, reg.flag);
        print_json_string(reg.desc);
        fputs(",\"fields\":[", stdout);
        for (int f = 0; f < field_count(reg); ++f) {
            const RegSpecField &field = reg.fields[f];
            printf("%s{\"name\":\"%s\",\"first_bit\":%u,\"bits\":%u,\"desc\":", f ? "," : "",
                   field.name, field.first_bit, field.bits);
            print_json_string(field.desc);
            putchar('}');
        }
        fputs("]}", stdout);
    }
    void register_value(const RegSpec &reg, uint32_t value, bool with_fields,
                        bool first) const override {
        printf("%s{\"name\":\"%s\",\"addr\":%d,\"value\":%u", first ? "" : ",", reg.name, reg.addr,
               value);
        if (with_fields) {
            fputs(",\"fields\":{", stdout);
            for (int f = 0; f < field_count(reg); ++f)
                printf("%s\"%s\":%u", f ? "," : "", reg.fields[f].name,
                       extract_field(reg.fields[f], value));
            putchar('}');
        }
        putchar('}');
    }
    void field_value(const RegSpec &reg, const RegSpecField &field, uint32_t value,
                     bool first) const override {
        printf("%s{\"name\":\"%s.%s\",\"addr\":%d,\"value\":%u}", first ? "" : ",", reg.name,
               field.name, reg.addr, extract_field(field, value));
    }
    void identity(int version, int type, int type2, int code,
                  const char *type_name) const override {
        printf("{\"version\":%d,\"type\":%d,\"type2\":%d,\"type_code\":%d,\"type_name\":\"%s\"}\n",
               version, type, type2, code, type_name);
    }
    void board(const BoardCode *codes, int count) const override {
        putchar('{');
        for (int i = 0; i < count; ++i)
            printf("%s\"%s\":%d", i ? "," : "", codes[i].name, codes[i].value);
        puts("}");
    }
    void pin(const char *expander, unsigned pin, int value) const override {
        printf("{\"expander\":\"%s\",\"pin\":%u,\"value\":%d}\n", expander, pin, value);
    }
};

const TextForm TEXT_FORM;
const JsonForm JSON_FORM;
const OutputForm *output = &TEXT_FORM;

void print_usage(FILE *out);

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

int run_list(int, char **) {
    output->begin_entries();
    for (int r = 0; r < REGSPEC_FPGA_COUNT; ++r)
        output->table_entry(regspec_fpga_table[r], r == 0);
    output->end_entries();
    return OK;
}

// One register (and its fields) or one field.
void print_value(const RegisterTarget &target, uint32_t value, bool first) {
    if (target.field != nullptr)
        output->field_value(*target.reg, *target.field, value, first);
    else
        output->register_value(*target.reg, value, true, first);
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

constexpr int GET_MAX_REGISTERS = 64;

int run_get(int count, char **names) {
    RegisterTarget targets[GET_MAX_REGISTERS];
    for (int i = 0; i < count; ++i)
        if (const int status = resolve(names[i], targets[i]))
            return status;
    fpgalib_init(0);
    output->begin_entries();
    for (int i = 0; i < count; ++i) {
        const int value = fpgalib_reg_read(targets[i].reg->addr);
        if (value < 0) {
            fflush(stdout);
            return library_failure(fpgalib_reg_name(targets[i].reg->addr));
        }
        print_value(targets[i], static_cast<uint32_t>(value), i == 0);
    }
    output->end_entries();
    return OK;
}

int run_set(int, char **words) {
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
int run_dump(int, char **) {
    fpgalib_init(0);
    output->begin_entries();
    for (int r = 0; r < REGSPEC_FPGA_COUNT; ++r) {
        const RegSpec &reg = regspec_fpga_table[r];
        uint16_t value = 0;
        if (fpgalib_reg_read_words(reg.addr, &value, 1) != 0) {
            fflush(stdout);
            return library_failure(fpgalib_reg_name(reg.addr));
        }
        output->register_value(reg, value, false, r == 0);
    }
    output->end_entries();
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

int run_identity(int, char **) {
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
    output->identity(version, type, type2, code, type_name(code));
    return OK;
}

int run_board(int, char **) {
    // The library reports no failure of its own here: a code line that could
    // not be read shows as a value.
    const BoardCode codes[] = {
        {"revision", fpgalib_pcb_rev()},      {"partlist", fpgalib_pcb_partlist()},
        {"platform", fpgalib_pcb_platform()}, {"manufacturer", fpgalib_pcb_manufacturer()},
        {"cabled", fpgalib_pcb_cabled()},
    };
    output->board(codes, static_cast<int>(sizeof codes / sizeof codes[0]));
    return OK;
}

struct Expander {
    const char *name;
    int address; // on I2C bus 1
    int (*read_pin)(int pin);
    int (*write_pin)(int pin, int on);
};

constexpr Expander EXPANDERS[] = {
    {"v171", 0x23, fpgalib_v171_read_pin, fpgalib_v171_write_pin},
    {"v310", 0x22, fpgalib_v310_read_pin, fpgalib_v310_write_pin},
};

const Expander *expander_named(const char *name) {
    for (const Expander &expander : EXPANDERS)
        if (strcasecmp(name, expander.name) == 0)
            return &expander;
    return nullptr;
}

// Whether `pin` of a configured expander is an input, from the chip's
// configuration register (a set bit makes the pin an input); -1 when it
// cannot be read. Writing an input's output latch would change nothing on
// the line, so a set is refused before anything is written.
int pin_is_input(const Expander &expander, unsigned pin) {
    constexpr int CONFIGURATION_PORT0 = 12;
    int fd = -1;
    if (open_i2c_bus1_device(expander.address, &fd) != 0)
        return -1;
    i2c_smbus_data data{};
    i2c_smbus_ioctl_data request{};
    request.read_write = I2C_SMBUS_READ;
    // Bit 7 of the command selects auto-increment on these chips, as the
    // library addresses them.
    request.command = static_cast<uint8_t>((CONFIGURATION_PORT0 + pin / 8) | 0x80);
    request.size = I2C_SMBUS_BYTE_DATA;
    request.data = &data;
    const int result = ioctl(fd, I2C_SMBUS, &request);
    close(fd);
    if (result < 0)
        return -1;
    return (data.byte >> (pin % 8)) & 1;
}

int set_pin(const Expander &expander, unsigned pin, unsigned level) {
    // The first access configures a fresh expander; only then does its
    // configuration register tell the pin's direction.
    if (expander.read_pin(static_cast<int>(pin)) < 0)
        return library_failure("reading the pin");
    const int input = pin_is_input(expander, pin);
    if (input < 0)
        return library_failure("reading the pin's direction");
    if (input == 1) {
        fprintf(stderr, "%s: %s pin %u is an input: only an output pin can be set\n", program,
                expander.name, pin);
        return LIBRARY_FAILURE;
    }
    return expander.write_pin(static_cast<int>(pin), level != 0) == 0
               ? OK
               : library_failure("writing the pin");
}

int run_pin(int count, char **words) {
    const bool set = strcmp(words[0], "set") == 0;
    if (!set && strcmp(words[0], "get") != 0)
        return usage_error("pin %s: get or set", words[0]);
    const int needed = set ? 2 : 1;
    int at = 1;
    const Expander *expander = &EXPANDERS[0];
    if (at < count) {
        if (const Expander *named = expander_named(words[at])) {
            expander = named;
            ++at;
        } else if (count - at == needed + 1) {
            fprintf(stderr, "%s: pin %s: unknown expander '%s' (v171 or v310)\n", program, words[0],
                    words[at]);
            print_usage(stderr);
            return USAGE_ERROR;
        }
    }
    if (count - at != needed)
        return usage_error("pin %s: wrong number of arguments", words[0]);
    uint32_t pin, level = 0;
    if (!parse_unsigned(words[at], pin) || pin > 23)
        return usage_error("pin '%s': give 0 to 23", words[at]);
    if (set && (!parse_unsigned(words[at + 1], level) || level > 1))
        return usage_error("pin level '%s': give 0 or 1", words[at + 1]);
    if (set)
        return set_pin(*expander, pin, level);
    const int value = expander->read_pin(static_cast<int>(pin));
    if (value < 0)
        return library_failure("reading the pin");
    output->pin(expander->name, pin, value);
    return OK;
}

// One line of the usage: the command's form and what it does.
struct UsageLine {
    const char *form;
    const char *text;
};

// The commands: their usage, their argument counts (with the complaint when a
// count is out of range; %s is the command) and their handler.
struct Command {
    const char *name;
    UsageLine usage[2];
    int min_arguments;
    int max_arguments;
    const char *too_few;
    const char *too_many;
    int (*run)(int count, char **words);
};

constexpr const char *NO_ARGUMENTS = "%s takes no arguments";
// The handler checks the count itself (it depends on the words).
constexpr int ANY_NUMBER = INT_MAX;

constexpr Command COMMANDS[] = {
    {"list",
     {{"list", "the register table with its fields"}},
     0,
     0,
     nullptr,
     NO_ARGUMENTS,
     run_list},
    {"get",
     {{"get REG[.FIELD]...", "read registers or fields (REG: name or address)"}},
     1,
     GET_MAX_REGISTERS,
     "%s: name a register",
     "%s: at most 64 registers at a time",
     run_get},
    {"set",
     {{"set REG[.FIELD] VALUE", "write a register, or read-modify-write a field"}},
     2,
     2,
     "%s: give REG[.FIELD] and VALUE",
     "%s: give REG[.FIELD] and VALUE",
     run_set},
    {"dump", {{"dump", "read every register of the table"}}, 0, 0, nullptr, NO_ARGUMENTS, run_dump},
    {"identity",
     {{"identity", "FPGA version, type, type2 and type code"}},
     0,
     0,
     nullptr,
     NO_ARGUMENTS,
     run_identity},
    {"board",
     {{"board", "board revision, part list, platform, manufacturer, cabled"}},
     0,
     0,
     nullptr,
     NO_ARGUMENTS,
     run_board},
    {"pin",
     {{"pin get [v171|v310] PIN", "read an expander pin (0-23; default v171)"},
      {"pin set [v171|v310] PIN 0|1", "drive an expander pin low or high"}},
     1,
     ANY_NUMBER,
     "%s: get or set",
     nullptr,
     run_pin},
};

void print_usage_line(FILE *out, const UsageLine &line) {
    fprintf(out, "  %-28s%s\n", line.form, line.text);
}

void print_usage(FILE *out) {
    fprintf(out, "Usage: %s [--json] COMMAND [ARGS]\n", program);
    for (const Command &command : COMMANDS)
        for (const UsageLine &line : command.usage)
            if (line.form != nullptr)
                print_usage_line(out, line);
    fputs("Options:\n", out);
    print_usage_line(out, {"--json", "output of the read commands as JSON"});
    print_usage_line(out, {"--help", "this text"});
    fputs("Status: 0 success, 1 the library reported a failure, 2 usage error.\n", out);
}

// Checks the argument count against the table and runs the command.
int dispatch(const char *name, int count, char **words) {
    for (const Command &command : COMMANDS) {
        if (strcmp(name, command.name) != 0)
            continue;
        if (count < command.min_arguments)
            return usage_error(command.too_few, name);
        if (count > command.max_arguments)
            return usage_error(command.too_many, name);
        return command.run(count, words);
    }
    return usage_error("unknown command '%s'", name);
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
            output = &JSON_FORM;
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
    // wants them on the terminal too, but not the library's notes of what it
    // does (such as an expander's first configuration). One mask governs
    // both the log and its echo, so the notes are left out of this run's log.
    openlog(nullptr, LOG_PERROR, LOG_USER);
    setlogmask(LOG_UPTO(LOG_NOTICE));
    return dispatch(argv[optind], argc - optind - 1, argv + optind + 1);
}
