// Finding and naming registers of the register map.
#include "fpga_state.h"
#include "fpgalib.h"

#include <cstdio>

extern "C" const RegSpec *fpgalib_regspec_find(int addr) {
    for (const RegSpec &entry : regspec_fpga_table) {
        // The table is sorted: the first greater address ends the search.
        if (entry.addr > addr)
            return nullptr;
        if (entry.addr == addr)
            return &entry;
    }
    return nullptr;
}

extern "C" const char *fpgalib_reg_name(int addr) {
    const RegSpec *entry = fpgalib_regspec_find(addr);
    snprintf(fpgalib::state.reg_name_buf, sizeof fpgalib::state.reg_name_buf, "0x%X (%s)",
             static_cast<unsigned>(addr), entry != nullptr ? entry->name : "*unknown*");
    return fpgalib::state.reg_name_buf;
}
