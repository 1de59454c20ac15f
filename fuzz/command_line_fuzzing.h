// What the fuzz targets of tsfeed's and tsmonitor's command lines share.
#pragma once

#include "bridge_settings.h"

#include <sys/types.h>

namespace fuzzing {

// Scheduling changes are not the fuzzer's business: only the argument is read.
inline void ignore_priority(const char *argument, pid_t, StatsFormat) {
    volatile char first = argument[0];
    (void)first;
}

} // namespace fuzzing
