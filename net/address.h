// IPv4 addresses and ports as the command lines give them: dotted quads
// only, and one ADDR[:PORT] form for every option that names a sender.
#pragma once

#include <cstdint>

// Reads exactly four decimal numbers with dots between them into `network_order`.
// The C library's short and octal forms ("239.1.2" for 239.1.0.2) are refused:
// an operator's typo must not join or send somewhere else.
bool parse_dotted_quad(const char *text, uint32_t &network_order);

bool is_multicast_address(uint32_t network_order);

// A UDP port from 1 to 65535, in decimal digits only (no sign, no spaces).
bool parse_port(const char *text, uint16_t &port);

struct AddressPort {
    uint32_t address = 0; // network order
    uint16_t port = 0;    // host order; 0: none given
};

// ADDR[:PORT]: a dotted quad, then optionally a colon and a port. `parsed` is
// left as it was when the text is refused.
bool parse_address_port(const char *text, AddressPort &parsed);

// A sender as ADDR[:PORT]. Datagrams never come from 0.0.0.0 nor from a
// multicast address, so neither names a sender.
bool parse_sender_address(const char *text, AddressPort &sender);
