// The simulator's fault list (--faults, BOARDSIM_FAULTS): the check the
// launcher makes, and the table the library builds from the same text.
#include "state/faults.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('\0') != std::string::npos)
        return 0; // an environment value ends at its first NUL
    std::string complaint;
    const bool valid = boardsim::check_faults(text.c_str(), complaint);
    if (valid != complaint.empty())
        __builtin_trap(); // a refusal always says why, an acceptance never complains
    setenv(boardsim::FAULTS_VARIABLE, text.c_str(), 1);
    for (const char *point : {"tsdma0.write", "socket.recv", "spi.transfer", "sysinfo"}) {
        const int error = boardsim::fault_for(point);
        if (error < 0 || error >= 4096)
            __builtin_trap(); // an error number the system could report
    }
    return 0;
}
