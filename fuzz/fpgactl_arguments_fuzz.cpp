// fpgactl's command line through its command table: whatever is accepted
// names a handler and registers, fields, values and pins the device can take.
#include "command_line.h"
#include "commands.h"
#include "fuzz_input.h"

#include <getopt.h>

namespace {

// A null field means the target is the whole register. Otherwise the field pointer must be one of
// this register's own entries, compared by address, so a field that belongs to another register
// fails.
bool field_of(const RegisterTarget &target) {
    if (target.reg == nullptr)
        return false;
    if (target.field == nullptr)
        return true;
    for (int f = 0; f < field_count(*target.reg); ++f)
        if (&target.reg->fields[f] == target.field)
            return true;
    return false;
}

bool no_arguments(const Request &request) {
    return request.target_count == 0 && request.expander == nullptr;
}

bool registers_to_get(const Request &request) {
    // The count is checked first because the loop below indexes targets with it.
    if (request.target_count < 1 || request.target_count > GET_MAX_REGISTERS)
        return false;
    for (int i = 0; i < request.target_count; ++i)
        if (!field_of(request.targets[i]))
            return false;
    return true;
}

bool register_to_set(const Request &request) {
    const uint32_t bits = target_bits(request.targets[0]);
    // A 4-bit field takes 15 (15 >> 4 is 0) but not 16 (16 >> 4 is 1). Widths of 32 and more skip
    // the shift, which would be undefined on a 32-bit value.
    return request.target_count == 1 && field_of(request.targets[0]) &&
           (bits >= 32 || request.value >> bits == 0);
}

bool pin_to_use(const Request &request) {
    // The value counts only when the pin is to be set; a read leaves it unchecked.
    return request.expander != nullptr && request.pin <= 23 &&
           (!request.pin_set || request.value <= 1);
}

// What each handler may be given.
struct Expectation {
    CommandHandler run;
    bool (*complete)(const Request &request);
};

// Pairs each handler with the test its request has to pass. A new command needs a row here, or the
// first accepted line that names it traps.
constexpr Expectation EXPECTATIONS[] = {
    {run_list, no_arguments}, {run_get, registers_to_get},  {run_set, register_to_set},
    {run_dump, no_arguments}, {run_identity, no_arguments}, {run_board, no_arguments},
    {run_pin, pin_to_use},
};

// False too for an accepted command that carries no known handler.
bool complete(const Request &request) {
    for (const Expectation &expectation : EXPECTATIONS)
        if (request.run == expectation.run)
            return expectation.complete(request);
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::Arguments arguments("fpgactl", data, size);
    opterr = 0;
    static FILE *nowhere = fopen("/dev/null", "w");
    CommandLine line;
    // Refused lines and requests for help are exempt, as neither has to leave a complete request
    // behind.
    if (parse_command_line(arguments.argc(), arguments.argv(), line, nowhere) == OK && !line.help &&
        !complete(line.request))
        __builtin_trap();
    return 0;
}
