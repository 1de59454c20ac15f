// Dotted quads, ports and ADDR[:PORT].
#include "address.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

bool parse_dotted_quad(const char *text, uint32_t &network_order) {
    // inet_pton, not inet_aton: "10.1" or "0x7f.1" name an address nobody meant.
    in_addr address{};
    if (inet_pton(AF_INET, text, &address) != 1)
        return false;
    // inet_pton already stores the address in network order, so no swap is needed; refused text
    // returns earlier and leaves `network_order` untouched.
    network_order = address.s_addr;
    return true;
}

bool is_multicast_address(uint32_t network_order) {
    return IN_MULTICAST(ntohl(network_order));
}

bool parse_port(const char *text, uint16_t &port) {
    unsigned long value = 0;
    if (*text == '\0')
        return false;
    for (const char *digit = text; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(*digit - '0');
        // Checked after each digit, so `value` is at most 65535 before the next multiplication and
        // cannot overflow, however long the text.
        if (value > 65535)
            return false;
    }
    if (value == 0)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool parse_address_port(const char *text, AddressPort &parsed) {
    char address_text[INET_ADDRSTRLEN];
    const char *colon = strchr(text, ':');
    const size_t address_length =
        colon != nullptr ? static_cast<size_t>(colon - text) : strlen(text);
    if (address_length >= sizeof address_text)
        return false;
    memcpy(address_text, text, address_length);
    address_text[address_length] = '\0';
    AddressPort result;
    if (!parse_dotted_quad(address_text, result.address))
        return false;
    if (colon != nullptr && !parse_port(colon + 1, result.port))
        return false;
    parsed = result;
    return true;
}

bool parse_sender_address(const char *text, AddressPort &sender) {
    AddressPort parsed;
    if (!parse_address_port(text, parsed) || parsed.address == 0 ||
        is_multicast_address(parsed.address))
        return false;
    sender = parsed;
    return true;
}
