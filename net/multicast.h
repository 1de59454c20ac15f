// The bridge's multicast options (--group, --source, --interface, --ttl) and
// the group join of its receive sockets, any-source or source-specific.
#pragma once

#include "address.h"

#include <cstdint>
#include <cstdio>

class MessageSink;

// As given on the command line; nullptr when absent.
struct MulticastOptions {
    const char *group = nullptr;          // --group (tsfeed)
    const char *source = nullptr;         // --source (tsfeed)
    const char *interface_name = nullptr; // --interface
    const char *ttl = nullptr;            // --ttl (tsmonitor)
};

struct MulticastSettings {
    uint32_t group = 0;           // network order; 0: no join
    uint32_t source = 0;          // network order; 0: any source
    unsigned interface_index = 0; // 0: the system's choice (or, with a group, not there yet)
    const char *interface_name = nullptr;
    int ttl = -1; // -1: the system's default
};

// Checks and converts the options; on a mistake prints why on `err` and
// returns false.
bool resolve_multicast_options(const MulticastOptions &options, MulticastSettings &settings,
                               FILE *err);

// Joins the group of `settings` on `fd` once (nothing without a group), on
// the interface its name has now. 0 with the interface's index in
// `joined_index` (0: the system's choice), or the error number; no message.
int try_join_group(int fd, const MulticastSettings &settings, unsigned &joined_index);

// Leaves the group joined on interface `index`, even one that has gone;
// failures are ignored (the socket's close leaves it too).
void leave_group(int fd, const MulticastSettings &settings, unsigned index);

// The message of a failed join.
void report_failed_join(MessageSink &messages, const MulticastSettings &settings, int error);
