// Start-up of tsstreamer, in the order its failures are reported: clock,
// priority, file, PCR probe, media socket, FEC; then playback.
#include "streamer_startup.h"

#include "frame_sender.h"
#include "pcr_clock.h"
#include "playback.h"
#include "srt_output.h"
#include "streamer_io.h"
#include "udp_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Process-wide state of the sender, for the whole run.
StreamerSettings streamer_settings;
FrameAssembler frame_assembler;
FecState fec_state;
PcrClock pcr_clock;
SystemIo system_io;

// Pacing must not be disturbed by ordinary processes; without permission the
// stream still runs, only with more jitter, so EPERM is not worth a word.
void raise_to_realtime() {
    const int priority = sched_get_priority_max(SCHED_FIFO);
    sched_param param{};
    param.sched_priority = priority;
    if (sched_setscheduler(getpid(), SCHED_FIFO, &param) != 0 && errno != EPERM)
        fprintf(stderr, "Failed to set prio to %d policy %d: %s\n", priority, SCHED_FIFO,
                strerror(errno));
}

int open_media_socket(StreamerSettings &settings) {
    settings.media_socket = open_marked_send_socket(settings.dscp);
    if (settings.media_socket < 0)
        return 1;
    // Always made: an empty name removes any binding.
    if (setsockopt(settings.media_socket, SOL_SOCKET, SO_BINDTODEVICE, settings.interface_name,
                   static_cast<socklen_t>(strlen(settings.interface_name))) != 0) {
        fprintf(stderr, "Cannot bind to interface %s: %s\n", settings.interface_name,
                strerror(errno));
        return 1;
    }
    if (set_multicast_sending(settings.media_socket, settings.destination.sin_addr.s_addr,
                              settings.multicast_ttl, settings.interface_name) != 0)
        return 1;
    return connect_send_socket(settings.media_socket, settings.destination) == 0 ? 0 : 1;
}

struct FreeMemory {
    void operator()(uint8_t *memory) const { free(memory); }
};

// Rounded to the nearest bit per second (the value is positive); llround
// would need the maths library for this one call.
int64_t megabits_to_bps(double mbps) {
    return static_cast<int64_t>(mbps * 1e6 + 0.5);
}

void report_no_pcr_interval(const StreamerSettings &settings, const PcrProbe &probe,
                            long long bytes_read) {
    fprintf(stderr, "Cannot pace \"%s\" by PCR: ", settings.ts_file);
    if (probe.pid == NO_PID)
        fprintf(stderr, "no PID carries a PCR");
    else if (probe.pcr_count == 0)
        fprintf(stderr, "no PCR on PID %d (0x%X)", probe.pid, static_cast<unsigned>(probe.pid));
    else
        fprintf(stderr, "PID %d (0x%X) has no interval between two PCRs", probe.pid,
                static_cast<unsigned>(probe.pid));
    fprintf(stderr, " in the %lld bytes read; send it at a fixed rate with -b instead\n",
            bytes_read);
}

// Finds the pacing PID and its first PCR interval at the start of the file
// and starts the clock; nothing is sent when the file cannot be paced. The
// start is read in growing steps, so a usual file costs a few reads rather
// than 8 MiB; only a PID found without PAT and PMT waits for the whole window,
// where a PAT may still name another.
int set_up_pcr_clock(const StreamerSettings &settings, FILE *file, PcrClock &clock) {
    // malloc, not a container: the program then needs no C++ runtime library,
    // which would be most of its memory.
    std::unique_ptr<uint8_t, FreeMemory> start;
    size_t size = 0;
    const int fd = fileno(file);
    size_t length = 0;
    bool at_end = false;
    PcrProbe probe;
    for (size_t step = PCR_FIRST_READ; !at_end; step *= 4) {
        size = std::min(step, static_cast<size_t>(PCR_SEARCH_BYTES));
        auto *grown = static_cast<uint8_t *>(realloc(start.get(), size));
        if (grown == nullptr) {
            fprintf(stderr, "Cannot read %s: %s\n", settings.ts_file, strerror(ENOMEM));
            return 1;
        }
        (void)start.release();
        start.reset(grown);
        while (length < size) {
            const ssize_t got =
                pread(fd, start.get() + length, size - length, static_cast<off_t>(length));
            if (got < 0) {
                fprintf(stderr, "Cannot read %s: %s\n", settings.ts_file, strerror(errno));
                return 1;
            }
            if (got == 0)
                break;
            length += static_cast<size_t>(got);
        }
        at_end = length < size || length == static_cast<size_t>(PCR_SEARCH_BYTES);
        probe = probe_pcr(start.get(), length, settings.file_packet_size, settings.pcr_pid);
        const bool named =
            settings.pcr_pid != NO_PID ||
            pcr_pid_from_psi(start.get(), length, settings.file_packet_size) != NO_PID;
        if (probe.interval_ticks != 0 && named)
            break;
    }
    if (probe.interval_ticks == 0) {
        report_no_pcr_interval(settings, probe, static_cast<long long>(length));
        return 1;
    }
    printf("Pacing by the PCR of PID %d (0x%X): %.3f Mbps in its first interval\n", probe.pid,
           static_cast<unsigned>(probe.pid),
           pcr_interval_bitrate(probe.interval_ticks, probe.interval_packets) / 1e6);
    clock.start(fd, settings.file_packet_size, settings.loop_playback, probe,
                megabits_to_bps(settings.max_rate_mbps));
    return 0;
}

} // namespace

int32_t compute_frame_period(const StreamerSettings &settings) {
    const int frame_bits_times_1000 = 8000 * settings.ts_per_frame * settings.wire_packet_size;
    return static_cast<int32_t>(static_cast<double>(frame_bits_times_1000) /
                                (settings.bandwidth_mbps + settings.stuffing_mbps));
}

int set_up_streamer(StreamerSettings &settings, FILE *&file, FecState &fec, PcrClock &clock) {
    settings.frame_period = compute_frame_period(settings);

    timespec resolution{};
    if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) {
        fprintf(stderr, "Cannot get clock resolution: %s\n", strerror(errno));
        return 1;
    }
    // With --pcr there is no fixed rate or period to report or check.
    if (settings.pcr_pacing == 0)
        printf("Clock resolution: %u %ld - bw %.2f delay %ld\n",
               static_cast<unsigned>(resolution.tv_sec), static_cast<long>(resolution.tv_nsec),
               settings.bandwidth_mbps, static_cast<long>(settings.frame_period));
    if (settings.pcr_pacing == 0 && settings.frame_period < resolution.tv_nsec) {
        fprintf(stderr, "Clock resolution too small for bandwidth %.2f Mbps\n",
                settings.bandwidth_mbps);
        return 1;
    }

    raise_to_realtime();

    file = fopen(settings.ts_file, "rb");
    if (file == nullptr) {
        fprintf(stderr, "Cannot open \"%s\" for reading: %s\n", settings.ts_file, strerror(errno));
        return 1;
    }
    if (settings.pcr_pacing != 0 && set_up_pcr_clock(settings, file, clock) != 0)
        return 1;
    if (settings.srt_url == nullptr && open_media_socket(settings) != 0)
        return 1;
    if (settings.fec_columns > 0)
        return set_up_fec(settings, fec);
    return 0;
}

int run_streamer(int argc, char **argv) {
    // Progress lines must reach a log or pipe as they happen: the program
    // usually ends by being killed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (parse_streamer_options(argc, argv, streamer_settings) != 0)
        return 1;
    if (streamer_settings.show_help != 0) {
        print_streamer_usage(argv[0], stdout);
        return 0;
    }
    srandom(static_cast<unsigned>(time(nullptr)));
    FILE *file = nullptr;
    if (set_up_streamer(streamer_settings, file, fec_state, pcr_clock) != 0)
        return 1;
    FecState *fec = streamer_settings.fec_columns > 0 ? &fec_state : nullptr;
    PcrClock *pcr = streamer_settings.pcr_pacing != 0 ? &pcr_clock : nullptr;
    StreamerIo *io = &system_io;
    if (streamer_settings.srt_url != nullptr &&
        (io = open_srt_output(streamer_settings, system_io)) == nullptr)
        return 1;
    const FramePath path{streamer_settings, frame_assembler, fec, *io, pcr};
    return play_file(path, file, streamer_settings.frame_period);
}
