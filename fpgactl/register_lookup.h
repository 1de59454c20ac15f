// Register and field names as an engineer types them, resolved against
// fpgalib's register table; pure functions for the tests.
#pragma once

#include "fpgalib.h"

#include <cstdint>

// REG or REG.FIELD: REG by name (any case) or by address (decimal or 0x-hex).
struct RegisterTarget {
    const RegSpec *reg = nullptr;
    const RegSpecField *field = nullptr; // null: the whole register
};

enum class LookupResult { found, unknown_register, unknown_field };

LookupResult find_target(const char *text, RegisterTarget &target);

// A non-negative number, decimal or 0x-hex, the whole text; false otherwise.
bool parse_unsigned(const char *text, uint32_t &value);

// Width in bits of the target (the register's or the field's).
uint32_t target_bits(const RegisterTarget &target);

// The field's value inside a register value, and a register value with the
// field replaced by `field_value`.
uint32_t extract_field(const RegSpecField &field, uint32_t register_value);
uint32_t insert_field(const RegSpecField &field, uint32_t register_value, uint32_t field_value);

// Number of used field slots of `reg`.
int field_count(const RegSpec &reg);
