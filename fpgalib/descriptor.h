// Every descriptor the library opens goes through here. A program that links
// the library may have closed its standard descriptors: a device opened on 1
// would then receive whatever the program prints. So no descriptor of the
// library stays below 3, and none outlives an exec.
#pragma once

#include <cstdio>

namespace fpgalib {

// open(2) with O_CLOEXEC added; a descriptor below 3 is moved to 3 or above.
// -1 with errno set on failure.
int open_descriptor(const char *path, int flags);
// fopen(3) for reading, on such a descriptor.
FILE *open_stream_for_reading(const char *path);

} // namespace fpgalib
