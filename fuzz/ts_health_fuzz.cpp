// The stream-health analysis on any bytes: it must count, never crash, hang or
// grow, and its counts must agree with each other. The first byte picks the
// mode: bit 0 204-byte packets, bit 1 a file (positions, not arrivals), bit 2
// limits of a few milliseconds, so that every timeout fires; bit 3 sync bytes
// put right, so that the input reaches past the sync check. In arrival mode
// the rest is runs: a byte of milliseconds since the last run (255: time
// passes with no packets, 10 s), a byte of packets, then the packets.
#include "ts_health.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct Taken {
    uint64_t packets = 0;
};

void take(TsHealth &health, std::vector<uint8_t> &bytes, int packet_size, bool fix_sync, bool file,
          int64_t now, Taken &taken) {
    const size_t size = static_cast<size_t>(packet_size);
    if (fix_sync)
        for (size_t at = 0; at + size <= bytes.size(); at += size)
            bytes[at] = TS_SYNC_BYTE;
    const size_t packets = file ? health.take_file(bytes.data(), bytes.size(), packet_size)
                                : health.take(bytes.data(), bytes.size(), packet_size, now);
    if (packets != bytes.size() / size)
        __builtin_trap();
    taken.packets += packets;
}

// What must hold whatever the input: each packet counted once, by its PID or
// as a sync byte error; the continuity errors of the PIDs add up to the
// indicator; a loss needs two bad sync bytes.
void check(const TsHealthCounters &counters, const Taken &taken) {
    uint64_t packets = counters.sync_byte_error;
    uint64_t cc_errors = 0;
    for (const TsHealthPid &pid : counters.pids) {
        packets += pid.packets;
        cc_errors += pid.cc_error;
    }
    if (packets != taken.packets || cc_errors != counters.cc_error ||
        counters.sync_loss * 2 > counters.sync_byte_error)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const int packet_size = (mode & 1) != 0 ? TS_PACKET_SIZE_RS : TS_PACKET_SIZE;
    const bool file = (mode & 2) != 0;
    const bool fix_sync = (mode & 8) != 0;
    TsHealthLimits limits;
    if ((mode & 4) != 0)
        limits = TsHealthLimits{2000000, 3000000, 5000000, 1000000, 4000000, 1000000};
    // Made afresh for each input in the same storage: a new mapping of its
    // size every run would cost more than the run.
    alignas(TsHealth) static unsigned char storage[sizeof(TsHealth)];
    TsHealth *const health = new (storage) TsHealth(limits);
    Taken taken;
    std::vector<uint8_t> bytes;
    size_t at = 1;
    int64_t now = 0;
    if (file) {
        // Reads of 1 to 16 packets, as a file feed's would come.
        while (at < size) {
            const size_t length = std::min(size - at, (1 + at % 16) * packet_size);
            bytes.assign(data + at, data + at + length);
            take(*health, bytes, packet_size, fix_sync, true, 0, taken);
            at += length;
        }
    } else {
        while (at + 2 <= size) {
            const int step = data[at];
            const size_t length = std::min(size - at - 2, size_t{data[at + 1]} * packet_size);
            at += 2;
            now += step == 255 ? 10000000000 : step * 1000000;
            if (step == 255)
                health->tick(now);
            bytes.assign(data + at, data + at + length);
            take(*health, bytes, packet_size, fix_sync, false, now, taken);
            at += length;
        }
    }
    TsHealthEvent event;
    int events = 0;
    while (health->next_event(event))
        if (++events > 64)
            __builtin_trap();
    check(health->counters(), taken);
    health->~TsHealth();
    return 0;
}
