/* A board program written in C against the installed fpgalib. */
#include <fpgalib.h>

#include <stdio.h>

/* The public records as a C compiler lays them out on this target. */
_Static_assert(sizeof(RegSpecField) == 2 * sizeof(void *) + 8, "RegSpecField layout");
_Static_assert(sizeof(RegSpec) == (sizeof(void *) == 4 ? 292 : 440), "RegSpec layout");

int main(void) {
    /* Without fpgalib_init the window is not mapped, and the library must
     * refuse rather than touch memory. */
    if (fpgalib_mem_read16(0) != -1 || fpgalib_mem_write16(0, 1) != -1) {
        fputs("fpgalib used an unmapped window\n", stderr);
        return 1;
    }
    /* The i2c-dev opener is C API too; a node that is not there is refused. */
    int fd = 0;
    if (open_i2c_device("/nonexistent/i2c-9", 0x22, &fd) != -1 || fd != -1) {
        fputs("open_i2c_device accepted a missing node\n", stderr);
        return 1;
    }
    puts("fpgalib consumer ok");
    return 0;
}
