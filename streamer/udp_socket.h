// UDP sockets of the sender, with the start-up messages of their failures.
#pragma once

#include <netinet/in.h>

struct StreamerSettings;

// An IPv4 datagram socket marked with the settings' DSCP (--dscp), or -1
// after printing the failure.
int open_udp_socket(const StreamerSettings &settings);

// Connects `socket` to `address`; 0, or -1 after printing the failure.
int connect_udp_socket(int socket, const sockaddr_in &address);

// For a multicast destination: the TTL (--ttl) and the outgoing interface
// (-i) of `socket`; nothing otherwise. 0, or -1 after printing the failure.
int set_multicast_sending(int socket, const StreamerSettings &settings);
