// fpgactl's register names, fields and numbers: lookup and bit arithmetic.
#include "register_lookup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The text need not end at `length`, since a field name may follow the dot, so the part is copied
// and terminated first. At most 63 characters fit; an empty or longer name yields null.
const RegSpec *find_register(const char *text, size_t length) {
    char name[64];
    if (length == 0 || length >= sizeof name)
        return nullptr;
    memcpy(name, text, length);
    name[length] = '\0';
    uint32_t address;
    // A number wins over a name. An address above 0x7FFFFFFF yields null, as it would not fit the
    // int parameter.
    if (parse_unsigned(name, address))
        return address <= 0x7FFFFFFF ? fpgalib_regspec_find(static_cast<int>(address)) : nullptr;
    for (const RegSpec &reg : regspec_fpga_table)
        if (strcasecmp(reg.name, name) == 0)
            return &reg;
    return nullptr;
}

} // namespace

bool parse_unsigned(const char *text, uint32_t &value) {
    if (text == nullptr || *text < '0' || *text > '9')
        return false; // no sign, no blank: strtoul would take both
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex && text[2] == '\0')
        return false;
    char *end = nullptr;
    // strtoull sets errno only on failure, so a stale value would reject a good number.
    errno = 0;
    // The explicit base makes "010" ten, not octal eight.
    const unsigned long long number = strtoull(text, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || number > UINT32_MAX)
        return false;
    value = static_cast<uint32_t>(number);
    return true;
}

LookupResult find_target(const char *text, RegisterTarget &target) {
    const char *dot = strchr(text, '.');
    const size_t length = dot != nullptr ? static_cast<size_t>(dot - text) : strlen(text);
    // After unknown_field, `reg` stays set and `field` null, which looks like a whole-register
    // target; only the result tells them apart.
    target = {};
    target.reg = find_register(text, length);
    if (target.reg == nullptr)
        return LookupResult::unknown_register;
    if (dot == nullptr)
        return LookupResult::found;
    for (int i = 0; i < field_count(*target.reg); ++i) {
        if (strcasecmp(target.reg->fields[i].name, dot + 1) == 0) {
            target.field = &target.reg->fields[i];
            return LookupResult::found;
        }
    }
    return LookupResult::unknown_field;
}

uint32_t target_bits(const RegisterTarget &target) {
    return target.field != nullptr ? target.field->bits : static_cast<uint32_t>(target.reg->bits);
}

namespace {
uint32_t low_mask(uint32_t bits) {
    // Shifting a 32-bit value by 32 is undefined, hence the separate case; 3 bits give 7.
    return bits >= 32 ? UINT32_MAX : (1u << bits) - 1;
}
} // namespace

uint32_t extract_field(const RegSpecField &field, uint32_t register_value) {
    return (register_value >> field.first_bit) & low_mask(field.bits);
}

uint32_t insert_field(const RegSpecField &field, uint32_t register_value, uint32_t field_value) {
    const uint32_t mask = low_mask(field.bits) << field.first_bit;
    // Excess bits of the value are dropped: first_bit 4, bits 3, register 0xFF and value 0xA give
    // mask 0x70 and result 0xAF.
    return (register_value & ~mask) | ((field_value << field.first_bit) & mask);
}

int field_count(const RegSpec &reg) {
    int count = 0;
    // The bound is tested first, so a register using every slot is not read past its array.
    while (count < REGSPEC_MAX_FIELDS && reg.fields[count].name != nullptr)
        ++count;
    return count;
}
