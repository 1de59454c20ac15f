// Pieces of the metrics file's text format that every family written into it
// shares.
#pragma once

#include <cstdio>

// A label value escaped as the exposition format wants it.
inline void write_label_value(FILE *out, const char *value) {
    for (; *value != '\0'; ++value) {
        if (*value == '\\' || *value == '"')
            fputc('\\', out);
        if (*value == '\n')
            fputs("\\n", out);
        else
            fputc(*value, out);
    }
}
