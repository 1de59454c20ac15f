// --from and --bind.
#include "sender_filter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// inet_pton, not inet_aton: "10.1" or "0x7f.1" name an address nobody meant.
bool parse_dotted(const char *text, uint32_t &address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

// 1 to 65535 in decimal digits only.
bool parse_port(const char *text, uint16_t &port) {
    unsigned long value = 0;
    if (*text == '\0')
        return false;
    for (const char *digit = text; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(*digit - '0');
        if (value > 65535)
            return false;
    }
    if (value == 0)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool parse_from(const char *text, SenderSettings &settings) {
    char address[INET_ADDRSTRLEN];
    const char *colon = strchr(text, ':');
    const size_t address_length =
        colon != nullptr ? static_cast<size_t>(colon - text) : strlen(text);
    if (address_length >= sizeof address)
        return false;
    memcpy(address, text, address_length);
    address[address_length] = '\0';
    if (!parse_dotted(address, settings.from) || settings.from == 0 ||
        IN_MULTICAST(ntohl(settings.from)))
        return false;
    return colon == nullptr || parse_port(colon + 1, settings.from_port);
}

} // namespace

bool resolve_sender_options(const SenderOptions &options, uint32_t group, SenderSettings &settings,
                            FILE *err) {
    settings = SenderSettings{};
    if (options.from != nullptr && !parse_from(options.from, settings)) {
        fprintf(err, "--from %s: give the sender as a dotted IPv4 address and an optional :port\n",
                options.from);
        return false;
    }
    if (options.bind != nullptr) {
        if (!parse_dotted(options.bind, settings.bind)) {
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
    for (int i = 0; i < 100000; ++i)
        if (recvfrom(fd, &discard, sizeof discard, MSG_DONTWAIT, nullptr, nullptr) < 0)
            break;
    return 0;
}
