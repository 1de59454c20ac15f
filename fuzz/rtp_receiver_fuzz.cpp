// The receive loop's RTP checks and sequence state over a run of datagrams.
#include "fuzz_input.h"
#include "rtp_receiver.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static StreamSink sink(fopen("/dev/null", "w"));
    RtpReceiverState state;
    for (const auto &datagram : fuzzing::length_prefixed(data, size)) {
        // The loop receives at most 1392 bytes.
        const int length = static_cast<int>(datagram.size() < 1392 ? datagram.size() : 1392);
        const int offset = check_rtp_datagram(state, datagram.data(), length, sink);
        if (offset >= 0 && (offset < 12 || offset >= length))
            __builtin_trap(); // a payload must lie inside the datagram and not be empty
    }
    return 0;
}
