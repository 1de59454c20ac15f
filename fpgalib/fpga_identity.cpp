// Which FPGA image is loaded. Each identity register is read at most once
// with success, and a register the image lacks is never read: FPGA_VERSION
// bit 15 announces FPGA_TYPE, and FPGA_TYPE bit 15 announces FPGA_TYPE2.
#include "fpga_state.h"
#include "fpgalib.h"

namespace fpgalib {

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
    if (state.fpga_version == -1)
        state.fpga_version = fpgalib_reg_read(FPGA_VERSION);
    return state.fpga_version;
}

extern "C" int fpgalib_fpga_type(void) {
    if (state.fpga_type != -1)
        return state.fpga_type;
    const int version = fpgalib_fpga_version();
    // A failed read (-1) has every bit set; it announces nothing.
    if (version < 0)
        return -1;
    state.fpga_type = (version & NEXT_REGISTER_PRESENT) != 0 ? fpgalib_reg_read(FPGA_TYPE) : 0;
    return state.fpga_type;
}

extern "C" int fpgalib_fpga_type_code(void) {
    return fpgalib_fpga_type() & ~NEXT_REGISTER_PRESENT;
}

extern "C" int fpgalib_fpga_type2(void) {
    if (state.fpga_type2 != -1)
        return state.fpga_type2;
    const int type = fpgalib_fpga_type();
    if (type < 0)
        return -1;
    state.fpga_type2 = (type & NEXT_REGISTER_PRESENT) != 0
                           ? fpgalib_reg_read(FPGA_TYPE2) | TSOIP_CAPABILITY
                           : TSOIP_CAPABILITY;
    return state.fpga_type2;
}
