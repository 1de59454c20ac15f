// fpgactl: fpgalib's registers, identity, board codes and expander pins on
// the command line. Uses only the library's public interface.
#include "command_line.h"
#include "fpgalib.h"
#include "standard_descriptors.h"

#include <cstdio>
#include <cstring>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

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

int library_failure(const char *what) {
    fprintf(stderr, "%s: %s failed\n", PROGRAM, what);
    return LIBRARY_FAILURE;
}

int run_list(const Request &) {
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

int run_get(const Request &request) {
    const int count = request.target_count;
    const RegisterTarget *targets = request.targets;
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

int run_set(const Request &request) {
    const RegisterTarget &target = request.targets[0];
    const uint32_t value = request.value;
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
int run_dump(const Request &) {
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

int run_identity(const Request &) {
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

int run_board(const Request &) {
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
        fprintf(stderr, "%s: %s pin %u is an input: only an output pin can be set\n", PROGRAM,
                expander.name, pin);
        return LIBRARY_FAILURE;
    }
    return expander.write_pin(static_cast<int>(pin), level != 0) == 0
               ? OK
               : library_failure("writing the pin");
}

int run_pin(const Request &request) {
    const Expander *expander = request.expander;
    const unsigned pin = request.pin;
    const bool set = request.pin_set;
    const uint32_t level = request.value;
    if (set)
        return set_pin(*expander, pin, level);
    const int value = expander->read_pin(static_cast<int>(pin));
    if (value < 0)
        return library_failure("reading the pin");
    output->pin(expander->name, pin, value);
    return OK;
}

int run(const Request &request) {
    switch (request.kind) {
    case CommandKind::list:
        return run_list(request);
    case CommandKind::get:
        return run_get(request);
    case CommandKind::set:
        return run_set(request);
    case CommandKind::dump:
        return run_dump(request);
    case CommandKind::identity:
        return run_identity(request);
    case CommandKind::board:
        return run_board(request);
    case CommandKind::pin:
        return run_pin(request);
    }
    return USAGE_ERROR;
}

} // namespace

int main(int argc, char **argv) {
    open_closed_standard_descriptors();
    CommandLine line;
    if (const int status = parse_command_line(argc, argv, line, stderr))
        return status;
    if (line.help) {
        print_usage(stdout);
        return OK;
    }
    if (line.json)
        output = &JSON_FORM;
    // The library's reasons go to the system log; an engineer at the prompt
    // wants them on the terminal too, but not the library's notes of what it
    // does (such as an expander's first configuration). One mask governs
    // both the log and its echo, so the notes are left out of this run's log.
    openlog(nullptr, LOG_PERROR, LOG_USER);
    setlogmask(LOG_UPTO(LOG_NOTICE));
    return run(line.request);
}
