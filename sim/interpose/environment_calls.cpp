// The C library's calls that change the environment, passed on unchanged and
// counted, so that the simulator's settings are read again after each one
// (and only then: see state/settings.h).
#include "interpose/real_libc.h"
#include "state/settings.h"

#include <atomic>
#include <cstdlib>

using namespace boardsim;

namespace {
using setenv_type = int(const char *, const char *, int);
using unsetenv_type = int(const char *);
using putenv_type = int(char *);
using clearenv_type = int();
} // namespace

extern "C" {

int setenv(const char *name, const char *value, int overwrite) noexcept {
    const int result = NEXT_DEFINITION(setenv_type, "setenv")(name, value, overwrite);
    note_environment_change();
    return result;
}

int unsetenv(const char *name) noexcept {
    const int result = NEXT_DEFINITION(unsetenv_type, "unsetenv")(name);
    note_environment_change();
    return result;
}

int putenv(char *string) noexcept {
    const int result = NEXT_DEFINITION(putenv_type, "putenv")(string);
    note_environment_change();
    return result;
}

int clearenv() noexcept {
    const int result = NEXT_DEFINITION(clearenv_type, "clearenv")();
    note_environment_change();
    return result;
}

} // extern "C"
