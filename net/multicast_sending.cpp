// The sending side of multicast: TTL and outgoing interface, and TTL 0.
#include "multicast_sending.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Sets the TTL and the outgoing interface of sockets that send. Both entry points hand multicast
// destinations to apply_multicast_sending, which only names the step that failed, so each caller
// must build its message while errno still holds the cause. set_multicast_sending checks the TTL 0
// rule itself; set_sending_options makes no such check and relies on settings that
// resolve_multicast_options has accepted.
constexpr const char *HOST_ONLY_INTERFACE = "lo";

bool named(const char *interface_name) {
    return interface_name != nullptr && interface_name[0] != '\0';
}

// Reads errno, so it has to run straight after the failed call; its -1 lets a caller report and
// return in one statement.
int report_setsockopt(const char *name) {
    fprintf(stderr, "setsockopt(%s) failed: %s\n", name, strerror(errno));
    return -1;
}

} // namespace

// Only an exact 0 together with a name is refused: (0, "eth0") gives false, while (0, ""), (-1,
// "eth0") and (1, "eth0") give true.
bool ttl_allows_interface(int ttl, const char *interface_name) {
    return ttl != 0 || !named(interface_name);
}

const char *outgoing_interface(int ttl, const char *interface_name) {
    if (ttl == 0)
        return HOST_ONLY_INTERFACE;
    // Turns "" into nullptr, so that callers need a single test for the system's choice.
    return named(interface_name) ? interface_name : nullptr;
}

MulticastSendFailure apply_multicast_sending(int fd, int ttl, const char *interface_name) {
    if (ttl >= 0) {
        // The value has to be within 0 to 255 by now, since the cast would turn 256 into 0.
        const unsigned char ttl_byte = static_cast<unsigned char>(ttl);
        if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl_byte, sizeof ttl_byte) != 0)
            return MulticastSendFailure::ttl;
    }
    // The device binding alone does not choose where multicast leaves.
    const char *interface = outgoing_interface(ttl, interface_name);
    if (interface == nullptr)
        return MulticastSendFailure::none;
    ip_mreqn request{};
    // Index 0 has to stop here: passed on to the kernel, it would mean the system's choice instead
    // of a missing interface.
    request.imr_ifindex = static_cast<int>(if_nametoindex(interface));
    if (request.imr_ifindex == 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0)
        return MulticastSendFailure::interface;
    return MulticastSendFailure::none;
}

int set_sending_options(int fd, uint32_t destination, const MulticastSettings &settings) {
    if (is_multicast_address(destination)) {
        switch (apply_multicast_sending(fd, settings.ttl, settings.interface_name)) {
        case MulticastSendFailure::ttl:
            return report_setsockopt("IP_MULTICAST_TTL");
        case MulticastSendFailure::interface:
            return report_setsockopt("IP_MULTICAST_IF");
        case MulticastSendFailure::none:
            break;
        }
        return 0;
    }
    // Unicast has its own TTL option, which takes a whole int, and is tied to its interface by
    // binding the device.
    if (settings.ttl >= 0 &&
        setsockopt(fd, IPPROTO_IP, IP_TTL, &settings.ttl, sizeof settings.ttl) != 0)
        return report_setsockopt("IP_TTL");
    if (settings.interface_name != nullptr &&
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, settings.interface_name,
                   static_cast<socklen_t>(strlen(settings.interface_name))) != 0)
        return report_setsockopt("SO_BINDTODEVICE");
    return 0;
}

int set_multicast_sending(int socket, uint32_t destination, int ttl, const char *interface_name) {
    if (!is_multicast_address(destination))
        return 0;
    // Has to come before the apply step, where TTL 0 would replace the named interface with
    // loopback without a word.
    if (!ttl_allows_interface(ttl, interface_name)) {
        fprintf(stderr,
                "Multicast TTL 0 keeps the stream on this host: it cannot leave on "
                "interface %s\n",
                interface_name);
        return -1;
    }
    switch (apply_multicast_sending(socket, ttl, interface_name)) {
    case MulticastSendFailure::ttl:
        fprintf(stderr, "Cannot set multicast TTL %d: %s\n", ttl, strerror(errno));
        return -1;
    case MulticastSendFailure::interface:
        fprintf(stderr, "Cannot send multicast on interface %s: %s\n",
                outgoing_interface(ttl, interface_name), strerror(errno));
        return -1;
    case MulticastSendFailure::none:
        break;
    }
    return 0;
}
