// Playback of the TS file, pass after pass: the discontinuity marking, the
// null stuffing, and the checks that end a pass or the run.
#include "playback.h"

#include "pcr_file_scan.h"
#include "read_ahead.h"

#include <cerrno>
#include <cstring>

namespace {

// Makes the first packet of a PID in a pass announce a discontinuity, so that
// receivers accept the jumps in continuity counters and clock references where
// the file starts again: in the packet's own adaptation field when it has a
// flag byte, otherwise by a packet inserted before it.
int mark_discontinuity(const FramePath &path, int32_t frame_period, uint8_t *packet, int pid) {
    const int control = ts_adaptation_field_control(packet);
    const int cc = ts_continuity_counter(packet);
    // A null packet carries no adaptation field; marking it would make it
    // invalid.
    if (control == TS_AFC_RESERVED || pid == TS_PID_NULL)
        return 0;
    if (control == TS_AFC_PAYLOAD) {
        if (path.settings.verbose != 0)
            printf("No adaptation field for PID %d\n", pid);
        return send_discontinuity_packet(path, frame_period, pid, cc);
    }
    if (ts_adaptation_length(packet) != 0) {
        ts_set_discontinuity(packet);
        return 0;
    }
    if (path.settings.verbose != 0)
        printf("Adaptation field for PID %d too short\n", pid);
    return send_discontinuity_packet(path, frame_period, pid, cc);
}

int send_null_packet(const FramePath &path, int32_t frame_period) {
    uint8_t packet[TS_PACKET_SIZE_RS] = {};
    ts_set_header(packet, TS_PID_NULL, TS_AFC_PAYLOAD, 0);
    return queue_ts_packet(path, packet, frame_period);
}

void print_pass_header(const StreamerSettings &settings, int32_t frame_period) {
    if (settings.pcr_pacing != 0)
        printf("Playing file \"%s\" paced by PCR with discontinuity indicator\n", settings.ts_file);
    else
        printf(
            "Playing file \"%s\" bw %.2f (stuffing bw %.2f) with discontinuity indicator (bwdelay "
            "= %ld)\n",
            settings.ts_file, settings.bandwidth_mbps, settings.stuffing_mbps,
            static_cast<long>(frame_period));
    if (settings.drop_threshold != 0)
        printf("Warning: Dropping %.2f %% of frames\n",
               settings.drop_threshold / static_cast<double>(DROP_THRESHOLD_PER_PERCENT));
}

void report_nothing_to_send(const StreamerSettings &settings, FILE *file, bool bad_sync) {
    const EmptyPass why = bad_sync           ? EmptyPass::no_sync
                          : ftell(file) == 0 ? EmptyPass::empty
                                             : EmptyPass::no_whole_packet;
    report_empty_pass(settings.ts_file, settings.file_packet_size, why);
}

} // namespace

int send_discontinuity_packet(const FramePath &path, int32_t frame_period, int pid, int cc) {
    uint8_t packet[TS_PACKET_SIZE_RS] = {};
    ts_set_header(packet, pid, TS_AFC_ADAPTATION, cc - 1);
    // Without a payload the adaptation field must span the packet: its flag
    // byte, then stuffing. A 204-byte wire packet keeps its zeros after 188.
    packet[4] = TS_MAX_ADAPTATION_LENGTH;
    ts_set_discontinuity(packet); // and no other flag
    memset(packet + 6, 0xFF, TS_PACKET_SIZE - 6);
    return queue_ts_packet(path, packet, frame_period);
}

int play_file(const FramePath &path, FILE *file, int32_t frame_period) {
    const StreamerSettings &settings = path.settings;
    const auto read_size = static_cast<size_t>(settings.file_packet_size);
    // 188-byte file packets sent as 204 bytes end in zeros that no read
    // overwrites.
    uint8_t packet[TS_PACKET_SIZE_RS] = {};
    uint8_t pid_seen[TS_PID_COUNT];
    double stuffing_credit = 0.0;
    ReadAhead ahead;
    read_ahead_start(ahead, fileno(file), settings.loop_playback);
    int64_t position = 0;
    do {
        print_pass_header(settings, frame_period);
        memset(pid_seen, 0, sizeof pid_seen);
        long packets_in_pass = 0;
        bool bad_sync = false;
        while (fread(packet, read_size, 1, file) == 1) {
            position += static_cast<int64_t>(read_size);
            read_ahead(ahead, position);
            if (!ts_has_sync(packet)) {
                fprintf(stderr, "File %s contains TS packets without TS sync byte\n",
                        settings.ts_file);
                bad_sync = true;
                break;
            }
            ++packets_in_pass;
            const int pid = ts_pid(packet);
            if (pid_seen[pid] == 0) {
                pid_seen[pid] = 1;
                if (mark_discontinuity(path, frame_period, packet, pid) != 0)
                    return 1;
            }
            if (queue_file_packet(path, packet, frame_period) != 0)
                return 1;
            // Inserted discontinuity packets earn no stuffing.
            stuffing_credit += settings.stuffing_mbps / settings.bandwidth_mbps;
            while (stuffing_credit >= 1.0) {
                if (send_null_packet(path, frame_period) != 0)
                    return 1;
                stuffing_credit -= 1.0;
            }
        }
        if (ferror(file) != 0) {
            fprintf(stderr, "Cannot read %s: %s\n", settings.ts_file, strerror(errno));
            return 1;
        }
        // A pass that sends nothing would otherwise end "successfully", or,
        // with -l, spin at full speed without ever pausing.
        if (packets_in_pass == 0) {
            report_nothing_to_send(settings, file, bad_sync);
            return 1;
        }
        rewind(file);
        position = 0;
        read_ahead_rewound(ahead);
    } while (settings.loop_playback != 0);
    // With -l the next pass would have completed it.
    return send_last_frame(path, frame_period) != 0 ? 1 : 0;
}
