#include "udp_socket.h"

#include "streamer_settings.h"

#include "dscp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

int open_udp_socket(const StreamerSettings &settings) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        fprintf(stderr, "Cannot open UDP socket: %s\n", strerror(errno));
    else if (set_dscp(fd, settings.dscp) != 0) {
        close(fd);
        return -1;
    }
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

int set_multicast_sending(int socket, const StreamerSettings &settings) {
    if (!IN_MULTICAST(ntohl(settings.destination.sin_addr.s_addr)))
        return 0;
    const unsigned char ttl = static_cast<unsigned char>(settings.multicast_ttl);
    if (setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
        fprintf(stderr, "Cannot set multicast TTL %d: %s\n", settings.multicast_ttl,
                strerror(errno));
        return -1;
    }
    // The kernel sends a TTL of 0 out of the interface all the same; only
    // the loopback interface keeps such a stream on this host.
    const bool host_only = settings.multicast_ttl == 0;
    if (host_only && settings.interface_name[0] != '\0') {
        fprintf(stderr,
                "Multicast TTL 0 keeps the stream on this host: it cannot leave on "
                "interface %s\n",
                settings.interface_name);
        return -1;
    }
    if (!host_only && settings.interface_name[0] == '\0')
        return 0;
    // The device binding alone does not choose where multicast leaves.
    const char *interface = host_only ? "lo" : settings.interface_name;
    ip_mreqn request{};
    request.imr_ifindex = static_cast<int>(if_nametoindex(interface));
    if (request.imr_ifindex == 0 ||
        setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0) {
        fprintf(stderr, "Cannot send multicast on interface %s: %s\n", interface, strerror(errno));
        return -1;
    }
    return 0;
}
