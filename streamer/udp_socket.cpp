#include "udp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

int open_udp_socket() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        fprintf(stderr, "Cannot open UDP socket: %s\n", strerror(errno));
    return fd;
}

int connect_udp_socket(int socket, const sockaddr_in &address) {
    if (connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return 0;
    // The port is printed as a signed 16-bit number: 40000 shows as -25536.
    fprintf(stderr, "connect(udp, %s:%hd) failed: %s\n", inet_ntoa(address.sin_addr),
            static_cast<short>(ntohs(address.sin_port)), strerror(errno));
    return -1;
}
