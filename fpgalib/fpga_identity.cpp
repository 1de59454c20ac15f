// Which FPGA image is loaded. Each identity register is read at most once
// with success, and a register the image lacks is never read: FPGA_VERSION
// bit 15 announces FPGA_TYPE, and FPGA_TYPE bit 15 announces FPGA_TYPE2.
#include "fpga_state.h"
#include "fpgalib.h"

namespace fpgalib {

int fpga_version_cache = -1;
int fpga_type_cache = -1;
int fpga_type2_cache = -1;

namespace {
constexpr int FPGA_VERSION = 0;
constexpr int FPGA_TYPE = 136;
constexpr int FPGA_TYPE2 = 137;
constexpr int NEXT_REGISTER_PRESENT = 0x8000;
// Every image carries TS over IP, whatever FPGA_TYPE2 says.
constexpr int TSOIP_CAPABILITY = 0x0002;
} // namespace

} // namespace fpgalib

using namespace fpgalib;

extern "C" int fpgalib_fpga_version(void) {
    if (fpga_version_cache == -1)
        fpga_version_cache = fpgalib_reg_read(FPGA_VERSION);
    return fpga_version_cache;
}

extern "C" int fpgalib_fpga_type(void) {
    if (fpga_type_cache != -1)
        return fpga_type_cache;
    const int version = fpgalib_fpga_version();
    // A failed read (-1) has every bit set; it announces nothing.
    if (version < 0)
        return -1;
    fpga_type_cache = (version & NEXT_REGISTER_PRESENT) != 0 ? fpgalib_reg_read(FPGA_TYPE) : 0;
    return fpga_type_cache;
}

extern "C" int fpgalib_fpga_type_code(void) {
    return fpgalib_fpga_type() & ~NEXT_REGISTER_PRESENT;
}

extern "C" int fpgalib_fpga_type2(void) {
    if (fpga_type2_cache != -1)
        return fpga_type2_cache;
    const int type = fpgalib_fpga_type();
    if (type < 0)
        return -1;
    fpga_type2_cache = (type & NEXT_REGISTER_PRESENT) != 0
                           ? fpgalib_reg_read(FPGA_TYPE2) | TSOIP_CAPABILITY
                           : TSOIP_CAPABILITY;
    return fpga_type2_cache;
}
