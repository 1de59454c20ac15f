// fpgactl's command line checked before anything touches the board: the
// command table, the argument counts, register names, numbers and pins. A
// request that comes out of here is complete; only the device may still
// refuse it.
#pragma once

#include "register_lookup.h"

#include <cstdio>

enum Status { OK = 0, LIBRARY_FAILURE = 1, USAGE_ERROR = 2 };

extern const char *const PROGRAM;

constexpr int GET_MAX_REGISTERS = 64;

// One expander as the pin commands reach it through the library.
struct Expander {
    const char *name;
    int (*read_pin)(int pin);
    int (*write_pin)(int pin, int on);
    int (*pin_is_input)(int pin);
};

class OutputForm;
struct Request;

// What a command does with its checked request; returns a Status.
using CommandHandler = int (*)(const Request &request, const OutputForm &output);

struct Request {
    CommandHandler run = nullptr; // from the command's row of the table
    // get: the registers or fields to read; set: the one to write.
    RegisterTarget targets[GET_MAX_REGISTERS];
    int target_count = 0;
    uint32_t value = 0; // set: the value; pin set: the level
    const Expander *expander = nullptr;
    unsigned pin = 0;
    bool pin_set = false;
};

struct CommandLine {
    bool json = false;
    bool help = false;
    Request request;
};

// OK with `line` filled (or `line.help`), or USAGE_ERROR after the complaint
// and the usage on `err`.
int parse_command_line(int argc, char **argv, CommandLine &line, FILE *err);

void print_usage(FILE *out);
