// Which sender and which local address the receive sockets take: --from lets
// the kernel pass only one source's datagrams (the socket is connected to
// it), --bind binds one local address instead of every one.
#pragma once

#include <cstdint>
#include <cstdio>

// As given on the command line; nullptr when absent.
struct SenderOptions {
    const char *from = nullptr; // --from=ADDR[:PORT]
    const char *bind = nullptr; // --bind=ADDR
};

// Addresses in network order; 0 = absent.
struct SenderSettings {
    uint32_t from = 0;
    uint16_t from_port = 0; // host order; 0 = any port of the sender
    uint32_t bind = 0;
};

// Checks and converts the options (dotted quads only); on a mistake prints
// why on `err` and returns false. `group` (network order, 0 = none) is the
// multicast group the sockets bind to, which leaves no room for --bind.
bool resolve_sender_options(const SenderOptions &options, uint32_t group, SenderSettings &settings,
                            FILE *err);

// Restricts the bound socket `fd` to the sender of `settings`, if one was
// given, and discards what reached it before. 0, or -1 after the message.
int restrict_to_sender(int fd, const SenderSettings &settings);
