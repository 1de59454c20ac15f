// The DSCP marking of a socket.
#include "dscp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

int set_dscp(int fd, int dscp) {
    if (dscp < 0)
        return 0;
    const int tos = dscp << 2;
    if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0)
        return 0;
    fprintf(stderr, "Cannot set DSCP %d: %s\n", dscp, strerror(errno));
    return -1;
}
