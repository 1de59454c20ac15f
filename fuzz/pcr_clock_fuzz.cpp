// tsstreamer's PCR clock over a TS file in memory from the input, played as
// the sender does, frame after frame, looped or not, with a ceiling on the
// rate, and rewritten under it part-way. The clock's time never goes back, no
// frame comes sooner than the ceiling allows, and every pass of the search
// makes progress (a search that does not ends the run by the fuzzer's
// timeout).
//
// Input: a settings byte (bit 0 -l, bit 1 204-byte packets, bits 2-3 the
// ceiling), the frame after which the file changes (0: never), the first
// file's length in 3 bytes, the first file, then the file it becomes.
#include "pcr_clock.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int FRAME_PACKETS = 7;
constexpr int MAX_FRAMES = 3000;
constexpr int64_t CEILINGS_BPS[] = {500000, 3000000, 40000000, 1000000000};

// One file in memory for every run, rewritten by each.
int memory_file() {
    static const int fd = memfd_create("pcr_clock_fuzz", 0);
    return fd;
}

bool store(int fd, const uint8_t *data, size_t size) {
    if (ftruncate(fd, 0) != 0)
        return false;
    return size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5)
        return 0;
    const int looping = data[0] & 1;
    const int packet_size = (data[0] & 2) != 0 ? TS_PACKET_SIZE_RS : TS_PACKET_SIZE;
    const int64_t ceiling_bps = CEILINGS_BPS[data[0] >> 2 & 3];
    const int change_after = data[1];
    size_t first_size = static_cast<size_t>(data[2] << 16 | data[3] << 8 | data[4]);
    data += 5;
    size -= 5;
    if (first_size > size)
        first_size = size;
    const int fd = memory_file();
    if (fd < 0 || !store(fd, data, first_size))
        return 0;
    // Start-up refuses a file without a first PCR interval.
    const PcrProbe probe = probe_pcr(data, first_size, packet_size, NO_PID);
    if (probe.interval_ticks == 0)
        return 0;

    PcrClock clock;
    clock.start(fd, packet_size, looping, probe, ceiling_bps);
    // Placing packets within an interval rounds down: a frame may come up to
    // a tick per packet, and one more at either end, sooner than the ceiling.
    const int64_t least_frame_ticks =
        pcr_ceiling_ticks(FRAME_PACKETS, ceiling_bps) - FRAME_PACKETS - 2;
    for (int frame = 1; frame <= MAX_FRAMES; ++frame) {
        if (frame == change_after && !store(fd, data + first_size, size - first_size))
            return 0;
        const int64_t before = clock.frame_ticks();
        for (int i = 0; i < FRAME_PACKETS; ++i)
            clock.take_file_packet();
        const int64_t step_ns = clock.finish_frame();
        if (step_ns < 0 || clock.frame_ticks() < before)
            __builtin_trap(); // time went back
        if (clock.frame_ticks() - before < least_frame_ticks)
            __builtin_trap(); // faster than the ceiling
        if (clock.empty_pass() != EmptyPass::none)
            break; // the sender ends the run here
    }
    return 0;
}
