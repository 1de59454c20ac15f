// DSCP values and names, and the marking of a socket.
#include "dscp.h"

#include "board_number.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

namespace {

struct DscpName {
    const char *name;
    int value;
};

// Class selectors (RFC 2474), assured forwarding (RFC 2597) and expedited
// forwarding (RFC 3246).
constexpr DscpName DSCP_NAMES[] = {
    {"CS0", 0},   {"CS1", 8},   {"CS2", 16},  {"CS3", 24},  {"CS4", 32},  {"CS5", 40},
    {"CS6", 48},  {"CS7", 56},  {"AF11", 10}, {"AF12", 12}, {"AF13", 14}, {"AF21", 18},
    {"AF22", 20}, {"AF23", 22}, {"AF31", 26}, {"AF32", 28}, {"AF33", 30}, {"AF41", 34},
    {"AF42", 36}, {"AF43", 38}, {"EF", 46},
};

} // namespace

bool parse_dscp(const char *text, int &dscp) {
    long value = 0;
    // Numbers are tried first; text refused here, such as "AF41" or "64", goes on to the names,
    // where "64" matches none and fails.
    if (parse_decimal_in_range(text, 0, MAX_DSCP, value)) {
        dscp = static_cast<int>(value);
        return true;
    }
    for (const DscpName &entry : DSCP_NAMES) {
        // The whole name must match, whatever its case: "ef" gives 46, "AF4" nothing.
        if (strcasecmp(text, entry.name) == 0) {
            dscp = entry.value;
            return true;
        }
    }
    return false;
}

int set_dscp(int fd, int dscp) {
    // Returns before the shift and the system call, so the socket keeps the TOS it had.
    if (dscp < 0)
        return 0;
    // The DSCP sits above the two ECN bits: EF, 46, becomes 184 (0xB8).
    const int tos = dscp << 2;
    if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0)
        return 0;
    fprintf(stderr, "Cannot set DSCP %d: %s\n", dscp, strerror(errno));
    return -1;
}
