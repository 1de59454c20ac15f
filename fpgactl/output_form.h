// How fpgactl's read commands show what they read: text for the terminal, or
// JSON for scripts. Chosen once from the command line; the commands only hand
// it values.
#pragma once

#include "fpgalib.h"

#include <cstdint>

struct BoardCode {
    const char *name;
    int value;
};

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

const OutputForm &text_output();
const OutputForm &json_output();
