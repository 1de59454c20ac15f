// UDP sockets of the programs, made with their options: the bridge's bound
// receive sockets (group, sender filter, buffer) and its connected send
// sockets, and the streamer's marked send sockets with their connect.
#pragma once

#include "group_membership.h"
#include "multicast.h"
#include "multicast_sending.h"
#include "sender_filter.h"
#include "socket_tuning.h"
#include "stop_signal.h"

#include <cstdint>
#include <netinet/in.h>

// A UDP socket bound to `port` on every local address (or the one of
// `sender`), with a forced 512 KiB receive buffer (or the one of `tuning`),
// taking datagrams only from the sender of `sender` when one is given. On
// failure prints why, closes the socket and returns -1 with `status` set to
// what the receive mode ends with (the error number, or 1 for a failed bind
// or connect). With a multicast group in `multicast` the socket is bound to
// the group's address (so that other traffic to the port stays out), with
// SO_REUSEADDR, and joins it through `membership`, which waits for a network
// that is not there yet; `stop` during that wait returns -1 with `status` 0.
int open_receive_socket(uint16_t port, const MulticastSettings &multicast,
                        const SenderSettings &sender, const SocketTuning &tuning, int &status,
                        GroupMembership &membership, const StopSignal &stop);

// A UDP socket with the receive buffer option, connected to `address`
// (network order) and `port`, with the TTL and interface of `multicast` and
// the DSCP of `tuning`; -1 after a message on failure.
int open_send_socket(uint32_t address, uint16_t port, const MulticastSettings &multicast,
                     const SocketTuning &tuning);

// An IPv4 datagram socket marked with `dscp` (-1: the system's marking),
// still to be given its destination; -1 after printing the failure.
int open_marked_send_socket(int dscp);

// Connects `socket` to `destination`; 0, or -1 after printing the failure.
int connect_send_socket(int socket, const sockaddr_in &destination);
