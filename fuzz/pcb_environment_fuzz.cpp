// The PCB_* overrides of the board identification, from the environment.
#include "fpga_state.h"
#include "fpgalib.h"

#include <cstdlib>
#include <cstring>

namespace {
// putenv keeps these buffers as the environment entries: no copy per input.
char revision_entry[4096 + 16] = "PCB_REV=";
char cabled_entry[4096 + 16] = "PCB_CABLED=";

void set_entry(char *entry, size_t key_length, const uint8_t *data, size_t size) {
    const size_t length = size < 4096 ? size : 4096;
    memcpy(entry + key_length, data, length);
    entry[key_length + length] = '\0';
    putenv(entry);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    set_entry(revision_entry, strlen("PCB_REV="), data, size);
    set_entry(cabled_entry, strlen("PCB_CABLED="), data, size);
    fpgalib::state.pcb_rev = -1;
    fpgalib::state.pcb_cabled = -1;
    const int revision = fpgalib_pcb_rev();
    // A value from the environment is read once and returned as parsed.
    if (revision >= 0 && fpgalib_pcb_rev() != revision)
        __builtin_trap();
    (void)fpgalib_pcb_cabled();
    return 0;
}
