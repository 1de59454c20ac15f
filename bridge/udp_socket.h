// UDP sockets of the bridge: bound ones that receive, connected ones that
// the monitor offload sends on.
#pragma once

#include "group_membership.h"
#include "multicast.h"
#include "sender_filter.h"
#include "socket_tuning.h"

#include <cstdint>

// A UDP socket bound to `port` on every local address (or the one of
// `sender`), with a forced 512 KiB receive buffer (or the one of `tuning`),
// taking datagrams only from the sender of `sender` when one is given. On
// failure prints why, closes the socket and returns -1 with `status` set to
// what the receive mode ends with (the error number, or 1 for a failed bind
// or connect). With a multicast group in `multicast` the socket is bound to
// the group's address (so that other traffic to the port stays out), with
// SO_REUSEADDR, and joins it through `membership`, which waits for a network
// that is not there yet; a stop signal during that wait returns -1 with
// `status` 0.
int open_bound_udp_socket(int16_t port, const MulticastSettings &multicast,
                          const SenderSettings &sender, const SocketTuning &tuning, int &status,
                          GroupMembership &membership);

// The offload's form: the same socket, -1 on failure or a stop.
int open_udp_socket(int16_t port, const MulticastSettings &multicast, const SenderSettings &sender,
                    const SocketTuning &tuning, GroupMembership &membership);

// A UDP socket with the receive buffer option, connected to `address` (network order)
// and `port`, with the TTL and interface of `multicast` and the DSCP of
// `tuning`; -1 on failure.
int connect_udp_socket(uint32_t address, int16_t port, const MulticastSettings &multicast,
                       const SocketTuning &tuning);
