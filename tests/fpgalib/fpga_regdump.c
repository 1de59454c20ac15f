/* A C user of the public header: prints registers of the map with the value
 * read over SPI and the value of each bit field.
 * Usage: fpga_regdump ADDRESS...   Exit status 1 when a register is unknown
 * or cannot be read. */
#include "fpgalib.h"

#include <stdio.h>
#include <stdlib.h>

_Static_assert(sizeof regspec_fpga_table / sizeof regspec_fpga_table[0] == REGSPEC_FPGA_COUNT,
               "the exported table has no terminating entry");
_Static_assert(sizeof(RegSpecField) == 2 * sizeof(void *) + 8,
               "a field slot is two pointers and two 32-bit integers");

static unsigned field_value(unsigned value, const RegSpecField *field) {
    return (value >> field->first_bit) & ((1u << field->bits) - 1u);
}

static int dump(int address) {
    const RegSpec *spec = fpgalib_regspec_find(address);
    if (spec == NULL) {
        fprintf(stderr, "%s: not in the register map\n", fpgalib_reg_name(address));
        return 1;
    }
    const int value = fpgalib_reg_read(address);
    if (value < 0) {
        fprintf(stderr, "%s: cannot be read\n", fpgalib_reg_name(address));
        return 1;
    }
    printf("%s = 0x%04X (%d bits)\n", fpgalib_reg_name(address), (unsigned)value, (int)spec->bits);
    for (int i = 0; i < REGSPEC_MAX_FIELDS && spec->fields[i].name != NULL; ++i)
        printf("  %s = %u\n", spec->fields[i].name, field_value((unsigned)value, &spec->fields[i]));
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "Usage: %s ADDRESS...\n", argv[0]);
        return 2;
    }
    fpgalib_init(0);
    int status = 0;
    for (int i = 1; i < argc; ++i)
        if (dump((int)strtol(argv[i], NULL, 0)) != 0)
            status = 1;
    return status;
}
