// The text and JSON forms of fpgactl's output, byte for byte what scripts and
// the manual page expect.
#include "output_form.h"

#include "register_lookup.h"

#include <cstdio>

namespace {

// Prints the register table, values and board data on stdout in two forms behind the OutputForm
// interface. Neither form keeps state: the first argument says whether an entry opens a run, and
// begin_entries and end_entries mark the run's ends. Text gives entries their own lines and
// ignores those signals, while JSON turns them into commas and brackets. Register values arrive as
// whole words, even for a single field, and the forms cut fields out with extract_field.
void print_field_range(const RegSpecField &field) {
    // Ranges are shown high bit first: first_bit 4 with 3 bits prints [6:4], and with 1 bit just
    // [4].
    if (field.bits == 1)
        printf("[%u]", field.first_bit);
    else
        printf("[%u:%u]", field.first_bit + field.bits - 1, field.first_bit);
}

// Keeps the base class's empty begin_entries and end_entries, since lines need no separators.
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
        // dump asks for the bare register line; get wants the fields listed under it.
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
        // Where plain char is signed, bytes from 0x80 up would be negative, compare below 0x20 and
        // be taken for control characters.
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

// A comma goes before an entry unless first is set, so a run of two comes out as [{...},{...}] and
// an empty one as []. Numbers are decimal because JSON has no hexadecimal: 0x1F appears as 31.
class JsonForm final : public OutputForm {
  public:
    void begin_entries() const override { putchar('['); }
    void end_entries() const override { puts("]"); }
    void table_entry(const RegSpec &reg, bool first) const override {
        // Names are printed as they stand, so a register or field name must hold no quote,
        // backslash or control character. Descriptions are free text and go through
        // print_json_string.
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
        // Without fields the key is left out altogether, not written as an empty object, so a
        // reader of dump output must not expect it.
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
        // Register and field are joined by a dot, the same REG.FIELD form that get and set take on
        // the command line.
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

// With no data members the two objects can be constant and shared. The accessors below return
// references that callers neither own nor free.
const TextForm TEXT_FORM;
const JsonForm JSON_FORM;

} // namespace

const OutputForm &text_output() {
    return TEXT_FORM;
}

const OutputForm &json_output() {
    return JSON_FORM;
}
