// Faults on demand. BOARDSIM_FAULTS holds comma-separated entries
//   POINT[=ERRNO][@N | @N+]
// POINT names a call of a device model (for example "tsdma0.write",
// "tsdma0.crcmode", "spi.transfer", "i2c1.open"); ERRNO is a name such as EIO
// or a number (default EIO); @N fails only the Nth call of that point in the
// process, @N+ the Nth and every later one, and no suffix every call.
#pragma once

#include <string>

namespace boardsim {

inline constexpr const char *FAULTS_VARIABLE = "BOARDSIM_FAULTS";

// Counts one call of `point`; returns the error number it must fail with, or 0.
int fault_for(const char *point);
// The same for the point DEVICE.CALL ("tsdma0", "write").
int fault_for(const char *device, const char *call);

// The error number that the next call of `point` and every later one fail
// with (a fault without @N, or @N+ once due), or 0; counts nothing.
int lasting_fault_for(const char *point);

// Parses an error number name ("EIO") or a decimal number; 0 if unknown.
int parse_errno_name(const char *text);

// Whether a BOARDSIM_FAULTS text is valid; if not, `complaint` names the bad
// part and the valid forms, in one line without a line end.
bool check_faults(const char *text, std::string &complaint);

} // namespace boardsim
