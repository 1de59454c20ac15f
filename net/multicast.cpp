// Multicast options: their check and the group join.
#include "multicast.h"

#include "message_sink.h"
#include "multicast_sending.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

bool parse_ttl(const char *text, int &ttl) {
    char *end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 0 || value > 255)
        return false;
    ttl = static_cast<int>(value);
    return true;
}

} // namespace

bool resolve_multicast_options(const MulticastOptions &options, MulticastSettings &settings,
                               FILE *err) {
    settings = MulticastSettings{};
    in_addr address{};
    if (options.group != nullptr) {
        if (!parse_dotted_quad(options.group, address.s_addr) ||
            !is_multicast_address(address.s_addr)) {
            fprintf(err, "--group %s: not an IPv4 multicast group address\n", options.group);
            return false;
        }
        settings.group = address.s_addr;
    }
    if (options.source != nullptr) {
        if (options.group == nullptr) {
            fprintf(err, "--source %s: give the group with --group\n", options.source);
            return false;
        }
        if (!parse_dotted_quad(options.source, address.s_addr) || address.s_addr == 0 ||
            is_multicast_address(address.s_addr)) {
            fprintf(err, "--source %s: not an IPv4 unicast address\n", options.source);
            return false;
        }
        settings.source = address.s_addr;
    }
    if (options.interface_name != nullptr) {
        settings.interface_index = if_nametoindex(options.interface_name);
        // A receiver started at boot may come before its interface: the join
        // waits for it. A sender needs it now.
        if (settings.interface_index == 0 && settings.group == 0) {
            fprintf(err, "--interface %s: no such network interface\n", options.interface_name);
            return false;
        }
        settings.interface_name = options.interface_name;
    }
    if (options.ttl != nullptr && !parse_ttl(options.ttl, settings.ttl)) {
        fprintf(err, "--ttl %s: give a TTL from 0 to 255\n", options.ttl);
        return false;
    }
    if (!ttl_allows_interface(settings.ttl, settings.interface_name)) {
        fprintf(err, "--ttl %s: the stream stays on this host, it cannot leave on --interface %s\n",
                options.ttl, settings.interface_name);
        return false;
    }
    return true;
}

int try_join_group(int fd, const MulticastSettings &settings, unsigned &joined_index) {
    joined_index = 0;
    if (settings.group == 0)
        return 0;
    unsigned index = 0;
    if (settings.interface_name != nullptr) {
        // By name at every attempt: the interface may have come (back) with a
        // new index, and the system's choice must not stand in for it.
        index = if_nametoindex(settings.interface_name);
        if (index == 0)
            return ENODEV;
    }
    in_addr group{};
    group.s_addr = settings.group;
    int result;
    // The IPv4 requests, not the protocol-independent ones: the emulator the
    // board's tests run under knows only these.
    if (settings.source != 0) {
        ip_mreq_source request{};
        request.imr_multiaddr = group;
        request.imr_sourceaddr.s_addr = settings.source;
        request.imr_interface.s_addr = htonl(INADDR_ANY);
        if (settings.interface_name != nullptr) {
            // The source-specific request names the interface by its address.
            ifreq interface {};
            strncpy(interface.ifr_name, settings.interface_name, IFNAMSIZ - 1);
            if (ioctl(fd, SIOCGIFADDR, &interface) != 0)
                return errno;
            memcpy(&request.imr_interface,
                   &reinterpret_cast<const sockaddr_in *>(&interface.ifr_addr)->sin_addr,
                   sizeof request.imr_interface);
        }
        result = setsockopt(fd, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &request, sizeof request);
    } else {
        ip_mreqn request{};
        request.imr_multiaddr = group;
        request.imr_ifindex = static_cast<int>(index);
        result = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
    }
    if (result != 0)
        return errno;
    joined_index = index;
    return 0;
}

void leave_group(int fd, const MulticastSettings &settings, unsigned index) {
    // By index, which the kernel accepts for an interface that has gone;
    // it leaves a source-specific membership as well.
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = settings.group;
    request.imr_ifindex = static_cast<int>(index);
    setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request);
}

void report_failed_join(MessageSink &messages, const MulticastSettings &settings, int error) {
    in_addr group{};
    group.s_addr = settings.group;
    if (settings.interface_name != nullptr)
        messages.say("Cannot join multicast group %s on %s: %s\n", inet_ntoa(group),
                     settings.interface_name, strerror(error));
    else
        messages.say("Cannot join multicast group %s: %s\n", inet_ntoa(group), strerror(error));
}
