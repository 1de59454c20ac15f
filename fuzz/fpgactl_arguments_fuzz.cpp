// fpgactl's command line through its command table: whatever is accepted
// names registers, fields, values and pins the device can take.
#include "command_line.h"
#include "fuzz_input.h"

#include <getopt.h>

namespace {

// Parses the input as a command line and traps if an accepted request, other than one for help,
// breaks the rules of its command kind. Those rules are in complete, which uses field_of to check
// that a target has a register and that its field, if it names one, belongs to it.
bool field_of(const RegisterTarget &target) {
    if (target.reg == nullptr)
        return false;
    if (target.field == nullptr)
        return true;
    // Compares addresses, so an equal-looking field of another register does not pass.
    for (int f = 0; f < field_count(*target.reg); ++f)
        if (&target.reg->fields[f] == target.field)
            return true;
    return false;
}

bool complete(const Request &request) {
    switch (request.kind) {
    case CommandKind::get:
        if (request.target_count < 1 || request.target_count > GET_MAX_REGISTERS)
            return false;
        for (int i = 0; i < request.target_count; ++i)
            if (!field_of(request.targets[i]))
                return false;
        return true;
    case CommandKind::set: {
        // The value must fit the target: with 4 bits, 15 passes and 16 fails. Widths of 32 and up
        // skip the shift, which would be undefined for a 32-bit value.
        const uint32_t bits = target_bits(request.targets[0]);
        return request.target_count == 1 && field_of(request.targets[0]) &&
               (bits >= 32 || request.value >> bits == 0);
    }
    case CommandKind::pin:
        return request.expander != nullptr && request.pin <= 23 &&
               (!request.pin_set || request.value <= 1);
    default:
        return request.target_count == 0 && request.expander == nullptr;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::Arguments arguments("fpgactl", data, size);
    opterr = 0;
    static FILE *nowhere = fopen("/dev/null", "w");
    CommandLine line;
    if (parse_command_line(arguments.argc(), arguments.argv(), line, nowhere) == OK && !line.help &&
        !complete(line.request))
        __builtin_trap();
    return 0;
}
