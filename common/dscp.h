// --dscp of the programs that send: the class marked on every datagram of a
// socket, so that networks with QoS can prioritise the stream.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

inline constexpr long MAX_DSCP = 63;

// Marks what `fd` sends with `dscp` (nothing for -1): the upper six bits of
// the TOS byte, ECN left 0. -1 after a message on failure.
inline int set_dscp(int fd, int dscp) {
    if (dscp < 0)
        return 0;
    const int tos = dscp << 2;
    if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0)
        return 0;
    fprintf(stderr, "Cannot set DSCP %d: %s\n", dscp, strerror(errno));
    return -1;
}
