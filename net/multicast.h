// Multicast on the programs' sockets: joining a group (any-source or
// source-specific) on the bridge's receive sockets, and the TTL and outgoing
// interface of the sockets that send (the monitor's and the streamer's).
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

// Sets the TTL and the outgoing interface of a socket that sends to
// `destination` (network order); -1 after a message on failure.
int set_sending_options(int fd, uint32_t destination, const MulticastSettings &settings);

// The streamer's form: for a multicast `destination` (network order), the
// TTL and the outgoing interface (`interface_name`, "" for the system's
// choice) of `socket`; nothing otherwise. 0, or -1 after printing the failure.
int set_multicast_sending(int socket, uint32_t destination, int ttl, const char *interface_name);
