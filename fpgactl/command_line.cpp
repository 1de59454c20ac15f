// The command table (usage, argument counts, check and handler of each
// command) and the parser that turns argv into a complete request.
#include "command_line.h"

#include "commands.h"

#include <climits>
#include <cstring>
#include <getopt.h>
#include <strings.h>

// Turns argv into a request that is ready to run, or into a complaint with the usage text and
// USAGE_ERROR. parse_command_line takes the options off the front, then check_command finds the
// command's row in COMMANDS, tests the word count against it and calls the row's check, which
// fills in targets, value or pin. The handler pointer is stored last, so a request whose check
// failed has none. print_usage reads the same table, which keeps the help beside the counts that
// are enforced.
const char *const PROGRAM = "fpgactl";

namespace {

// The format must hold exactly one %s, which the argument fills; a fixed text is passed as the
// argument with a bare "%s" as format. Returning the status lets a check complain and leave in one
// statement.
int usage_error(FILE *err, const char *format, const char *argument) {
    fprintf(err, "%s: ", PROGRAM);
    fprintf(err, format, argument);
    fputc('\n', err);
    print_usage(err);
    return USAGE_ERROR;
}

// The complaint quotes the word as typed, so REG.FIELD shows both parts even when just the field
// is unknown.
int resolve(const char *text, RegisterTarget &target, FILE *err) {
    switch (find_target(text, target)) {
    case LookupResult::found:
        return OK;
    case LookupResult::unknown_register:
        return usage_error(err, "unknown register '%s' (see fpgactl list)", text);
    case LookupResult::unknown_field:
        return usage_error(err, "unknown field in '%s' (see fpgactl list)", text);
    }
    // The listed cases return above; this gives the function a result for a value outside them.
    return USAGE_ERROR;
}

int check_nothing(int, char **, Request &, FILE *) {
    return OK;
}

// Targets are stored in the order typed, which is the order run_get prints them. The row's maximum
// of GET_MAX_REGISTERS was tested before this runs and keeps the index inside the array. The first
// bad name ends the check.
int check_get(int count, char **names, Request &request, FILE *err) {
    for (int i = 0; i < count; ++i)
        if (const int status = resolve(names[i], request.targets[i], err))
            return status;
    request.target_count = count;
    return OK;
}

int check_set(int, char **words, Request &request, FILE *err) {
    RegisterTarget &target = request.targets[0];
    if (const int status = resolve(words[0], target, err))
        return status;
    uint32_t value;
    if (!parse_unsigned(words[1], value))
        return usage_error(err, "'%s' is not a number (decimal or 0x-hex)", words[1]);
    const uint32_t bits = target_bits(target);
    // A value fits when nothing is left above the target's width: for 4 bits, 0xF >> 4 is 0 and
    // passes, while 0x1F >> 4 is 1 and is refused. The test for 32 comes first because shifting a
    // 32-bit value by 32 is undefined.
    if (bits < 32 && value >> bits != 0) {
        fprintf(err, "%s: %s is %u bits wide: 0x%X does not fit\n", PROGRAM, words[0], bits, value);
        return USAGE_ERROR;
    }
    request.target_count = 1;
    request.value = value;
    return OK;
}

// The first row is the default of the pin commands, so reordering changes what a command without
// an expander name reaches.
constexpr Expander EXPANDERS[] = {
    {"v171", fpgalib_v171_read_pin, fpgalib_v171_write_pin, fpgalib_v171_pin_is_input},
    {"v310", fpgalib_v310_read_pin, fpgalib_v310_write_pin, fpgalib_v310_pin_is_input},
};

// Null means the word names no expander, which is not yet an error: it may be the pin number.
const Expander *expander_named(const char *name) {
    for (const Expander &expander : EXPANDERS)
        if (strcasecmp(name, expander.name) == 0)
            return &expander;
    return nullptr;
}

// The expander word is optional, so an index moves past it when it is there: "pin set v310 5 1"
// leaves it at 2 and "pin set 5 1" at 1, both with two words to go.
int check_pin(int count, char **words, Request &request, FILE *err) {
    const bool set = strcmp(words[0], "set") == 0;
    if (!set && strcmp(words[0], "get") != 0)
        return usage_error(err, "pin %s: get or set", words[0]);
    const int needed = set ? 2 : 1;
    int at = 1;
    const Expander *expander = &EXPANDERS[0];
    if (at < count) {
        if (const Expander *named = expander_named(words[at])) {
            expander = named;
            ++at;
        } else if (count - at == needed + 1) {
            // One word too many where the expander belongs points to a mistyped name: "pin get
            // v999 5" has two words left and needs one. Without this branch the complaint would be
            // about the argument count.
            fprintf(err, "%s: pin %s: unknown expander '%s' (v171 or v310)\n", PROGRAM, words[0],
                    words[at]);
            print_usage(err);
            return USAGE_ERROR;
        }
    }
    // Must precede the parsing below, which reads words[at], and for set words[at + 1], without a
    // further test.
    if (count - at != needed)
        return usage_error(err, "pin %s: wrong number of arguments", words[0]);
    uint32_t pin, level = 0;
    if (!parse_unsigned(words[at], pin) || pin > 23)
        return usage_error(err, "pin '%s': give 0 to 23", words[at]);
    if (set && (!parse_unsigned(words[at + 1], level) || level > 1))
        return usage_error(err, "pin level '%s': give 0 or 1", words[at + 1]);
    request.expander = expander;
    request.pin = pin;
    request.pin_set = set;
    request.value = level;
    return OK;
}

// One line of the usage: the command's form and what it does.
struct UsageLine {
    const char *form;
    const char *text;
};

// The commands: their usage, their argument counts (with the complaint when a
// count is out of range; %s is the command), the check of their words and
// what they do.
struct Command {
    const char *name;
    UsageLine usage[2];
    int min_arguments;
    int max_arguments;
    const char *too_few;
    const char *too_many;
    int (*check)(int count, char **words, Request &request, FILE *err);
    CommandHandler run;
};

constexpr const char *NO_ARGUMENTS = "%s takes no arguments";
// The check counts the words itself (the count depends on them).
constexpr int ANY_NUMBER = INT_MAX;

// A null complaint goes with a bound the count cannot cross: too_few with a minimum of 0, too_many
// with ANY_NUMBER. Keep that pairing, since usage_error hands the complaint to fprintf as a
// format. The 64 in the text for get repeats GET_MAX_REGISTERS and must change with it.
constexpr Command COMMANDS[] = {
    {"list",
     {{"list", "the register table with its fields"}},
     0,
     0,
     nullptr,
     NO_ARGUMENTS,
     check_nothing,
     run_list},
    {"get",
     {{"get REG[.FIELD]...", "read registers or fields (REG: name or address)"}},
     1,
     GET_MAX_REGISTERS,
     "%s: name a register",
     "%s: at most 64 registers at a time",
     check_get,
     run_get},
    {"set",
     {{"set REG[.FIELD] VALUE", "write a register, or read-modify-write a field"}},
     2,
     2,
     "%s: give REG[.FIELD] and VALUE",
     "%s: give REG[.FIELD] and VALUE",
     check_set,
     run_set},
    {"dump",
     {{"dump", "read every register of the table"}},
     0,
     0,
     nullptr,
     NO_ARGUMENTS,
     check_nothing,
     run_dump},
    {"identity",
     {{"identity", "FPGA version, type, type2 and type code"}},
     0,
     0,
     nullptr,
     NO_ARGUMENTS,
     check_nothing,
     run_identity},
    {"board",
     {{"board", "board revision, part list, platform, manufacturer, cabled"}},
     0,
     0,
     nullptr,
     NO_ARGUMENTS,
     check_nothing,
     run_board},
    {"pin",
     {{"pin get [v171|v310] PIN", "read an expander pin (0-23; default v171)"},
      {"pin set [v171|v310] PIN 0|1", "drive an expander pin low or high"}},
     1,
     ANY_NUMBER,
     "%s: get or set",
     nullptr,
     check_pin,
     run_pin},
};

void print_usage_line(FILE *out, const UsageLine &line) {
    fprintf(out, "  %-28s%s\n", line.form, line.text);
}

// Checks the argument count against the table and the command's words.
int check_command(const char *name, int count, char **words, Request &request, FILE *err) {
    for (const Command &command : COMMANDS) {
        if (strcmp(name, command.name) != 0)
            continue;
        // The counts come before the check because check_set and check_pin read words[0] without
        // testing that it exists.
        if (count < command.min_arguments)
            return usage_error(err, command.too_few, name);
        if (count > command.max_arguments)
            return usage_error(err, command.too_many, name);
        if (const int status = command.check(count, words, request, err))
            return status;
        request.run = command.run;
        return OK;
    }
    return usage_error(err, "unknown command '%s'", name);
}

} // namespace

void print_usage(FILE *out) {
    fprintf(out, "Usage: %s [--json] COMMAND [ARGS]\n", PROGRAM);
    // A command with a single form leaves its second UsageLine zeroed, and the null form marks it
    // as absent.
    for (const Command &command : COMMANDS)
        for (const UsageLine &line : command.usage)
            if (line.form != nullptr)
                print_usage_line(out, line);
    fputs("Options:\n", out);
    print_usage_line(out, {"--json", "output of the read commands as JSON"});
    print_usage_line(out, {"--help", "this text"});
    fputs("Status: 0 success, 1 the library reported a failure, 2 usage error.\n", out);
}

int parse_command_line(int argc, char **argv, CommandLine &line, FILE *err) {
    // Values from 0x100 up cannot collide with the character codes getopt_long returns, such as
    // '?' for an unknown option.
    enum { OPTION_JSON = 0x100, OPTION_HELP };
    static const struct option long_options[] = {
        {"json", no_argument, nullptr, OPTION_JSON},
        {"help", no_argument, nullptr, OPTION_HELP},
        {nullptr, 0, nullptr, 0},
    };
    optind = 0; // a fresh scan, also when called again in one process
    int option;
    // '+': the first word that is not an option is the command.
    while ((option = getopt_long(argc, argv, "+", long_options, nullptr)) != -1) {
        switch (option) {
        case OPTION_JSON:
            line.json = true;
            break;
        case OPTION_HELP:
            // Ends the scan at once: what follows --help is not checked and request.run stays
            // null, so the caller must test help before running the request.
            line.help = true;
            return OK;
        default:
            print_usage(err);
            return USAGE_ERROR;
        }
    }
    if (optind >= argc)
        return usage_error(err, "%s", "give a command");
    // For "fpgactl --json get A B", argc is 5 and optind 2, which gives the name get, a count of 2
    // and words starting at A. An option typed after the command reaches the check as an ordinary
    // word.
    return check_command(argv[optind], argc - optind - 1, argv + optind + 1, line.request, err);
}
