// The TTL and outgoing interface of the sockets that send (the monitor's and
// the streamer's), with the one rule for TTL 0 that both follow.
#pragma once

#include "multicast.h"

#include <cstdint>

// TTL 0 keeps a multicast stream on this host. The kernel sends a datagram
// with TTL 0 out of an interface like any other (a host on the link takes
// it), so such a stream leaves on the loopback interface only, and an
// outgoing interface named with it is refused. `interface_name` nullptr or
// "": none named.
bool ttl_allows_interface(int ttl, const char *interface_name);

// The interface a multicast stream with `ttl` leaves on by that rule: the
// loopback interface for TTL 0, else `interface_name` (nullptr: the system's
// choice).
const char *outgoing_interface(int ttl, const char *interface_name);

enum class MulticastSendFailure { none, ttl, interface };

// Gives `fd`, which sends to a multicast group, its TTL (`ttl` -1: the
// system's default) and its outgoing interface by the rule above; the caller
// has refused what the rule refuses. On failure, the step that failed with
// errno set; no message.
MulticastSendFailure apply_multicast_sending(int fd, int ttl, const char *interface_name);

// The bridge's form: the TTL and the outgoing interface of a socket that
// sends to `destination` (network order), multicast or not; -1 after a
// message on failure.
int set_sending_options(int fd, uint32_t destination, const MulticastSettings &settings);

// The streamer's form: for a multicast `destination` (network order), the
// TTL and the outgoing interface (`interface_name`, "" for the system's
// choice) of `socket`; nothing otherwise. 0, or -1 after printing the failure.
int set_multicast_sending(int socket, uint32_t destination, int ttl, const char *interface_name);
