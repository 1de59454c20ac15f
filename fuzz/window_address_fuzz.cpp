// One line of the board driver's proc file, as the library reads it.
#include "fpga_state.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // fgets hands on at most 255 characters and a terminator.
    std::string line(reinterpret_cast<const char *>(data), size < 255 ? size : 255);
    line = line.c_str();
    (void)fpgalib::parse_window_address_line(line.c_str());
    return 0;
}
