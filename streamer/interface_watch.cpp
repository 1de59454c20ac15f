// The stop and the return of sending on a vanished interface or network.
#include "interface_watch.h"

#include "address.h"
#include "group_membership.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

bool named(const StreamerSettings &settings) {
    return settings.interface_name[0] != '\0';
}

// Every socket of the stream sends on the interface as it is now: the media
// socket is bound to it, and multicast leaves on it.
bool point_sockets_at_interface(const StreamerSettings &settings, StreamerIo &io) {
    const bool multicast = is_multicast_address(settings.destination.sin_addr.s_addr);
    if (io.send_on_interface(settings.media_socket, settings.interface_name, true, multicast) != 0)
        return false;
    for (const int fec_socket : {settings.column_fec_socket, settings.row_fec_socket})
        if (fec_socket >= 0 && multicast &&
            io.send_on_interface(fec_socket, settings.interface_name, false, true) != 0)
            return false;
    return true;
}

} // namespace

bool may_send(InterfaceWatch &watch, const StreamerSettings &settings, StreamerIo &io) {
    if (!watch.stopped)
        return true;
    const int64_t now = io.monotonic_ns();
    if (now < watch.next_look_ns)
        return false;
    watch.next_look_ns = now + InterfaceWatch::LOOK_EVERY_NS;
    if (!named(settings))
        return true;
    return io.interface_index(settings.interface_name) != 0 &&
           point_sockets_at_interface(settings, io);
}

bool sending_stopped(InterfaceWatch &watch, const StreamerSettings &settings, StreamerIo &io,
                     int error) {
    // Any other failure (a refusing destination, say) got past the interface:
    // it is back.
    if (!network_not_there_yet(error)) {
        frame_sent(watch, settings);
        return false;
    }
    if (!watch.stopped) {
        watch.stopped = true;
        watch.next_look_ns = io.monotonic_ns() + InterfaceWatch::LOOK_EVERY_NS;
        if (named(settings))
            fprintf(stderr, "Cannot send on interface %s: %s; sending again when it is back\n",
                    settings.interface_name, strerror(error));
        else
            fprintf(stderr, "Cannot send to %s:%u: %s; sending again when the network is back\n",
                    inet_ntoa(settings.destination.sin_addr),
                    static_cast<unsigned>(ntohs(settings.destination.sin_port)), strerror(error));
    }
    return true;
}

void frame_sent(InterfaceWatch &watch, const StreamerSettings &settings) {
    if (!watch.stopped)
        return;
    watch.stopped = false;
    if (named(settings))
        fprintf(stderr, "Sending on interface %s again\n", settings.interface_name);
    else
        fprintf(stderr, "Sending to %s:%u again\n", inet_ntoa(settings.destination.sin_addr),
                static_cast<unsigned>(ntohs(settings.destination.sin_port)));
}
