// The multicast and sender options as text: --group, --source, --interface,
// --ttl, --from and --bind, each a NUL-separated word of the input (an empty
// word: the option is absent).
#include "fuzz_input.h"
#include "multicast.h"
#include "sender_filter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> words = fuzzing::nul_separated(data, size);
    words.resize(6);
    const auto option = [&words](size_t i) {
        return words[i].empty() ? nullptr : words[i].c_str();
    };
    static FILE *nowhere = fopen("/dev/null", "w");
    MulticastOptions options;
    options.group = option(0);
    options.source = option(1);
    options.interface_name = option(2);
    options.ttl = option(3);
    MulticastSettings multicast;
    if (resolve_multicast_options(options, multicast, nowhere)) {
        if (multicast.group != 0 && !is_multicast_address(multicast.group))
            __builtin_trap();
        if (multicast.ttl > 255)
            __builtin_trap();
        // TTL 0 leaves on the loopback interface only: no interface with it.
        if (multicast.ttl == 0 && multicast.interface_name != nullptr)
            __builtin_trap();
    }
    SenderOptions sender_options;
    sender_options.from = option(4);
    sender_options.bind = option(5);
    SenderSettings sender;
    if (resolve_sender_options(sender_options, multicast.group, sender, nowhere)) {
        // Only dotted quads: what was taken prints back as it was given.
        char dotted[INET_ADDRSTRLEN];
        in_addr address{};
        address.s_addr = sender.bind;
        if (sender_options.bind != nullptr &&
            std::string(inet_ntop(AF_INET, &address, dotted, sizeof dotted)) != sender_options.bind)
            __builtin_trap();
        if (sender_options.from != nullptr &&
            (sender.from == 0 || IN_MULTICAST(ntohl(sender.from))))
            __builtin_trap();
    }
    return 0;
}
