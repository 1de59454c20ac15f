#include "streamer_startup.h"

#include "frame_sender.h"
#include "playback.h"
#include "streamer_io.h"
#include "udp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Process-wide state of the sender, for the whole run.
StreamerSettings streamer_settings;
FrameAssembler frame_assembler;
FecState fec_state;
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
    settings.media_socket = open_udp_socket();
    if (settings.media_socket < 0)
        return 1;
    // Always made: an empty name removes any binding.
    if (setsockopt(settings.media_socket, SOL_SOCKET, SO_BINDTODEVICE, settings.interface_name,
                   static_cast<socklen_t>(strlen(settings.interface_name))) != 0) {
        fprintf(stderr, "Cannot bind to interface %s: %s\n", settings.interface_name,
                strerror(errno));
        return 1;
    }
    if (set_multicast_sending(settings.media_socket, settings) != 0)
        return 1;
    return connect_udp_socket(settings.media_socket, settings.destination) == 0 ? 0 : 1;
}

} // namespace

int32_t compute_frame_period(const StreamerSettings &settings) {
    const int frame_bits_times_1000 = 8000 * settings.ts_per_frame * settings.wire_packet_size;
    return static_cast<int32_t>(static_cast<double>(frame_bits_times_1000) /
                                (settings.bandwidth_mbps + settings.stuffing_mbps));
}

int set_up_streamer(StreamerSettings &settings, FILE *&file, FecState &fec) {
    settings.frame_period = compute_frame_period(settings);

    timespec resolution{};
    if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) {
        fprintf(stderr, "Cannot get clock resolution: %s\n", strerror(errno));
        return 1;
    }
    printf("Clock resolution: %u %ld - bw %.2f delay %ld\n",
           static_cast<unsigned>(resolution.tv_sec), static_cast<long>(resolution.tv_nsec),
           settings.bandwidth_mbps, static_cast<long>(settings.frame_period));
    if (settings.frame_period < resolution.tv_nsec) {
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
    if (open_media_socket(settings) != 0)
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
    if (set_up_streamer(streamer_settings, file, fec_state) != 0)
        return 1;
    FecState *fec = streamer_settings.fec_columns > 0 ? &fec_state : nullptr;
    const FramePath path{streamer_settings, frame_assembler, fec, system_io};
    return play_file(path, file, streamer_settings.frame_period);
}
