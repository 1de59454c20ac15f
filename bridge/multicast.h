// Multicast on the bridge's sockets: joining a group (any-source or
// source-specific) on the receive sockets, and the TTL and outgoing interface
// of the monitor's sockets.
#pragma once

#include <cstdint>
#include <cstdio>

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
    unsigned interface_index = 0; // 0: the system's choice
    const char *interface_name = nullptr;
    int ttl = -1; // -1: the system's default
};

// Checks and converts the options; on a mistake prints why on `err` and
// returns false.
bool resolve_multicast_options(const MulticastOptions &options, MulticastSettings &settings,
                               FILE *err);

// Joins the group of `settings` on `fd` (nothing without a group); -1 after a
// message on failure.
int join_multicast_group(int fd, const MulticastSettings &settings);

// Sets the TTL and the outgoing interface of a socket that sends to
// `destination` (network order); -1 after a message on failure.
int set_sending_options(int fd, uint32_t destination, const MulticastSettings &settings);

bool is_multicast_address(uint32_t network_order);

// Reads exactly four decimal numbers with dots between them into `network_order`.
// The C library's short and octal forms ("239.1.2" for 239.1.0.2) are refused:
// an operator's typo must not join or send somewhere else.
bool parse_dotted_quad(const char *text, uint32_t &network_order);
