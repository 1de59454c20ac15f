// Runs fpgalib's pin and board-ID operations named on the command line, in
// order, in one process, and prints "OPERATION RESULT" for each, so that tests
// can drive the library under the board simulator.
//
//   v171-read:PIN  v310-read:PIN  v171-write:PIN=ON  v310-write:PIN=ON
//   v171-input:PIN  v310-input:PIN
//   rev  partlist  platform  manufacturer  cabled
//   setenv:NAME=VALUE  unsetenv:NAME
//   errno              errno as the operation before it left it
#include "fpgalib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Query {
    const char *name;
    int (*function)();
};
constexpr Query QUERIES[] = {
    {"rev", fpgalib_pcb_rev},           {"partlist", fpgalib_pcb_partlist},
    {"platform", fpgalib_pcb_platform}, {"manufacturer", fpgalib_pcb_manufacturer},
    {"cabled", fpgalib_pcb_cabled},
};

int last_error = 0;

bool starts_with(const std::string &text, const char *prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// Runs one operation; false when it is not one.
bool run(const std::string &operation, int &result) {
    if (operation == "errno") {
        result = last_error;
        return true;
    }
    for (const Query &query : QUERIES) {
        if (operation == query.name) {
            result = query.function();
            return true;
        }
    }
    const size_t colon = operation.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string argument = operation.substr(colon + 1);
    const size_t equals = argument.find('=');
    const std::string before = argument.substr(0, equals);
    const std::string after = equals == std::string::npos ? "" : argument.substr(equals + 1);
    const int pin = atoi(before.c_str());
    const int on = atoi(after.c_str());
    result = 0;
    if (starts_with(operation, "v171-read:"))
        result = fpgalib_v171_read_pin(pin);
    else if (starts_with(operation, "v310-read:"))
        result = fpgalib_v310_read_pin(pin);
    else if (starts_with(operation, "v171-input:"))
        result = fpgalib_v171_pin_is_input(pin);
    else if (starts_with(operation, "v310-input:"))
        result = fpgalib_v310_pin_is_input(pin);
    else if (starts_with(operation, "v171-write:"))
        result = fpgalib_v171_write_pin(pin, on);
    else if (starts_with(operation, "v310-write:"))
        result = fpgalib_v310_write_pin(pin, on);
    else if (starts_with(operation, "setenv:"))
        result = setenv(before.c_str(), after.c_str(), 1);
    else if (starts_with(operation, "unsetenv:"))
        result = unsetenv(argument.c_str());
    else
        return false;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        int result;
        errno = 0;
        const bool known = run(argv[i], result);
        last_error = errno;
        if (!known) {
            fprintf(stderr, "expander_probe: unknown operation %s\n", argv[i]);
            return 2;
        }
        printf("%s %d\n", argv[i], result);
    }
    return 0;
}
