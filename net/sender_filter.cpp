// --from and --bind.
#include "sender_filter.h"

#include "address.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

// Turns --from and --bind into network-order addresses, then ties a receive socket to one sender.
// resolve_sender_options clears the settings first and fills them as it goes, so after a false
// return they may be partly set and must not be used. restrict_to_sender runs later on the bound
// socket: it connects the socket, then empties its queue.
bool resolve_sender_options(const SenderOptions &options, uint32_t group, SenderSettings &settings,
                            FILE *err) {
    settings = SenderSettings{};
    AddressPort from;
    if (options.from != nullptr && !parse_sender_address(options.from, from)) {
        fprintf(err, "--from %s: give the sender as a dotted IPv4 address and an optional :port\n",
                options.from);
        return false;
    }
    settings.from = from.address;
    settings.from_port = from.port;
    if (options.bind != nullptr) {
        if (!parse_dotted_quad(options.bind, settings.bind)) {
            fprintf(err, "--bind %s: not a dotted IPv4 address\n", options.bind);
            return false;
        }
        if (group != 0) {
            fprintf(err, "--bind %s: the sockets bind to the group given with --group\n",
                    options.bind);
            return false;
        }
    }
    return true;
}

int restrict_to_sender(int fd, const SenderSettings &settings) {
    if (settings.from == 0)
        return 0;
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_addr.s_addr = settings.from;
    sender.sin_port = htons(settings.from_port);
    // Connecting a UDP socket sends nothing; it makes the kernel drop datagrams from other senders
    // from here on.
    if (connect(fd, reinterpret_cast<const sockaddr *>(&sender), sizeof sender) != 0) {
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &sender.sin_addr, dotted, sizeof dotted);
        fprintf(stderr, "connect(udp, %s:%hu) failed: %s\n", dotted, settings.from_port,
                strerror(errno));
        return -1;
    }
    // What came between the bind and the connect was let in unfiltered.
    // recvfrom: the queue is emptied without counting as the mode's receives.
    char discard;
    // Each call removes a whole datagram, although only one byte is kept. An empty queue ends the
    // loop through MSG_DONTWAIT, and the fixed count ends it when the sender refills the queue as
    // fast as it is read.
    for (int i = 0; i < 100000; ++i)
        if (recvfrom(fd, &discard, sizeof discard, MSG_DONTWAIT, nullptr, nullptr) < 0)
            break;
    return 0;
}
