// fpgactl's commands: registers, identity, board codes and expander pins,
// read and written through fpgalib's public interface and shown through the
// chosen output form.
#include "commands.h"

#include "fpgalib.h"

#include <cstdio>

namespace {

// Carries out checked requests, reading and writing the board through fpgalib and passing what was
// read to the OutputForm. Commands that print a run of entries open it, tell the form which entry
// is first so that it can place separators, and close it after the last. A failed library call
// goes through library_failure, which names the step on stderr and supplies the exit status, and
// the command stops there. A successful set or pin set prints nothing.
int library_failure(const char *what) {
    fprintf(stderr, "%s: %s failed\n", PROGRAM, what);
    return LIBRARY_FAILURE;
}

// One register (and its fields) or one field.
void print_value(const OutputForm &output, const RegisterTarget &target, uint32_t value,
                 bool first) {
    if (target.field != nullptr)
        output.field_value(*target.reg, *target.field, value, first);
    else
        output.register_value(*target.reg, value, true, first);
}

struct FpgaTypeName {
    int code;
    const char *name;
};

// A code without a row, such as 0x7, comes out of type_name as "unknown".
constexpr FpgaTypeName FPGA_TYPE_NAMES[] = {
    {0x0, "no type given"},
    {0x1, "DVB-T (re)modulator with IFFT ASIC"},
    {0x2, "DVB-T repeater with IFFT ASIC"},
    {0x3, "ATSC modulator with NIOS1"},
    {0x4, "DAB modulator"},
    {0x5, "DVB-T (re)modulator"},
    {0x6, "DVB-T repeater"},
    {0x8, "ATSC modulator without NIOS1"},
    {0x9, "DVB-T2 modulator"},
    {0xA, "IBOC repeater"},
    {0xB, "ISDB-T modulator"},
    {0xC, "diagnosis FPGA"},
    {0xD, "ATSC 3.0 modulator"},
};

const char *type_name(int code) {
    for (const FpgaTypeName &type : FPGA_TYPE_NAMES)
        if (type.code == code)
            return type.name;
    return "unknown";
}

// Reads the pin, asks for its direction and then writes, so a failure in either query leaves the
// pin as it was.
int set_pin(const Request &request) {
    const Expander &expander = *request.expander;
    const int pin = static_cast<int>(request.pin);
    // An expander that cannot be reached fails here, with the complaint that
    // pin get gives too.
    if (expander.read_pin(pin) < 0)
        return library_failure("reading the pin");
    const int input = expander.pin_is_input(pin);
    if (input < 0)
        return library_failure("reading the pin's direction");
    // check_pin cannot catch this, because the direction is learned from the library at run time;
    // hence the failure status and not the usage status.
    if (input == 1) {
        fprintf(stderr, "%s: %s pin %d is an input: only an output pin can be set\n", PROGRAM,
                expander.name, pin);
        return LIBRARY_FAILURE;
    }
    return expander.write_pin(pin, request.value != 0) == 0 ? OK
                                                            : library_failure("writing the pin");
}

} // namespace

// Works from the library's table alone, so unlike run_get it calls no fpgalib_init and has no
// failure path.
int run_list(const Request &, const OutputForm &output) {
    output.begin_entries();
    for (int r = 0; r < REGSPEC_FPGA_COUNT; ++r)
        output.table_entry(regspec_fpga_table[r], r == 0);
    output.end_entries();
    return OK;
}

int run_get(const Request &request, const OutputForm &output) {
    fpgalib_init(0);
    output.begin_entries();
    for (int i = 0; i < request.target_count; ++i) {
        const RegisterTarget &target = request.targets[i];
        // A negative result marks a failure, so the value is tested as an int before the cast. A
        // field target reads its whole register too and the output form cuts the field out, so two
        // fields of one register cost two reads.
        const int value = fpgalib_reg_read(target.reg->addr);
        if (value < 0) {
            // stdout is buffered when it goes to a file or pipe and stderr is not, so the flush
            // puts the entries already printed ahead of the complaint.
            fflush(stdout);
            return library_failure(fpgalib_reg_name(target.reg->addr));
        }
        print_value(output, target, static_cast<uint32_t>(value), i == 0);
    }
    output.end_entries();
    return OK;
}

int run_set(const Request &request, const OutputForm &) {
    const RegisterTarget &target = request.targets[0];
    fpgalib_init(1);
    const int addr = target.reg->addr;
    uint32_t word = request.value;
    // A field shares its register with other bits, so the current word is read and the new value
    // merged into it. If that read fails, the command returns before the write. A whole register
    // is written without being read first.
    if (target.field != nullptr) {
        const int current = fpgalib_reg_read(addr);
        if (current < 0)
            return library_failure(fpgalib_reg_name(addr));
        word = insert_field(*target.field, static_cast<uint32_t>(current), request.value);
    }
    if (fpgalib_reg_write(addr, static_cast<int>(word)) != 0)
        return library_failure(fpgalib_reg_name(addr));
    return OK;
}

// The library's runs repeat one register address, so the table's registers
// cannot share a transfer: each costs exactly one.
int run_dump(const Request &, const OutputForm &output) {
    fpgalib_init(0);
    output.begin_entries();
    for (int r = 0; r < REGSPEC_FPGA_COUNT; ++r) {
        const RegSpec &reg = regspec_fpga_table[r];
        uint16_t value = 0;
        // Failure comes back as the return value and the word through the pointer, so no part of
        // the 16-bit range is needed to signal an error.
        if (fpgalib_reg_read_words(reg.addr, &value, 1) != 0) {
            fflush(stdout);
            return library_failure(fpgalib_reg_name(reg.addr));
        }
        output.register_value(reg, value, false, r == 0);
    }
    output.end_entries();
    return OK;
}

// The version and both types are checked one by one so that the complaint names the value that
// failed. Printing waits until they have succeeded, so a failure leaves no partial output.
int run_identity(const Request &, const OutputForm &output) {
    fpgalib_init(0);
    const int version = fpgalib_fpga_version();
    if (version < 0)
        return library_failure("reading the FPGA version");
    const int type = fpgalib_fpga_type();
    if (type < 0)
        return library_failure("reading the FPGA type");
    const int type2 = fpgalib_fpga_type2();
    if (type2 < 0)
        return library_failure("reading the FPGA type2");
    const int code = fpgalib_fpga_type_code();
    output.identity(version, type, type2, code, type_name(code));
    return OK;
}

int run_board(const Request &, const OutputForm &output) {
    // The library reports no failure of its own here: a code line that could
    // not be read shows as a value.
    const BoardCode codes[] = {
        {"revision", fpgalib_pcb_rev()},      {"partlist", fpgalib_pcb_partlist()},
        {"platform", fpgalib_pcb_platform()}, {"manufacturer", fpgalib_pcb_manufacturer()},
        {"cabled", fpgalib_pcb_cabled()},
    };
    // The names go out in array order and become the JSON keys, so renaming one changes what
    // scripts look up.
    output.board(codes, static_cast<int>(sizeof codes / sizeof codes[0]));
    return OK;
}

int run_pin(const Request &request, const OutputForm &output) {
    // pin get and pin set share one row of the command table, so the choice is made here from the
    // flag that check_pin stored.
    if (request.pin_set)
        return set_pin(request);
    const Expander &expander = *request.expander;
    const int value = expander.read_pin(static_cast<int>(request.pin));
    if (value < 0)
        return library_failure("reading the pin");
    output.pin(expander.name, request.pin, value);
    return OK;
}
