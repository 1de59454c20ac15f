#include "frame_sender.h"

#include "fec_generator.h"
#include "pcr_clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned REFUSED_DESTINATION_WAIT_SECONDS = 3;

void start_assembler(FrameAssembler &assembler, const StreamerSettings &settings,
                     uint32_t start_time, StreamerIo &io) {
    rtp_set_version_and_type(assembler.rtp_header, RTP_PAYLOAD_TYPE_MP2T);
    rtp_set_sequence(assembler.rtp_header, 0);
    rtp_set_timestamp(assembler.rtp_header, 0);
    rtp_set_ssrc(assembler.rtp_header, start_time);
    assembler.sequence_counter = static_cast<uint16_t>(start_time);
    assembler.payload_length = frame_payload_length(settings);
    assembler.gather[0] = {assembler.rtp_header, RTP_HEADER_SIZE};
    assembler.gather[1] = {assembler.frame_buffer, static_cast<size_t>(assembler.payload_length)};
    // The media clock starts at an unpredictable value, as RTP asks.
    if (settings.rtp_timestamps != 0)
        assembler.timestamp_start =
            static_cast<uint32_t>(rtp_ticks_of_ns(static_cast<uint64_t>(io.monotonic_ns())));
    assembler.first_call = 0;
}

void report_send_failure(const FramePath &path, int error) {
    if (error == ECONNREFUSED) {
        // The connected destination answered an earlier datagram with
        // "port unreachable": give its receiver time to come up.
        const sockaddr_in &destination = path.settings.destination;
        printf("Waiting for destination %s:%u...\n", inet_ntoa(destination.sin_addr),
               static_cast<unsigned>(ntohs(destination.sin_port)));
        path.io.sleep_seconds(REFUSED_DESTINATION_WAIT_SECONDS);
    } else {
        fprintf(stderr, "Cannot send on socket: %s\n", strerror(error));
    }
}

// Returns whether the frame went out.
bool send_frame(const FramePath &path, uint32_t timestamp) {
    FrameAssembler &assembler = path.assembler;
    int error;
    if (path.settings.use_rtp != 0) {
        ++assembler.sequence_counter;
        rtp_set_sequence(assembler.rtp_header, assembler.sequence_counter);
        rtp_set_timestamp(assembler.rtp_header, timestamp);
        error = path.io.send_datagram(path.settings.media_socket, assembler.gather, 2);
    } else {
        error = path.io.send_datagram(path.settings.media_socket, &assembler.gather[1], 1);
    }
    if (error == 0)
        return true;
    report_send_failure(path, error);
    return false;
}

} // namespace

int queue_ts_packet(const FramePath &path, const uint8_t *packet, int32_t frame_period) {
    const StreamerSettings &settings = path.settings;
    FrameAssembler &assembler = path.assembler;
    if (assembler.first_call != 0)
        start_assembler(assembler, settings, path.io.wall_clock_seconds(), path.io);

    const auto packet_size = static_cast<size_t>(settings.wire_packet_size);
    memcpy(assembler.frame_buffer + static_cast<size_t>(assembler.packets_in_frame) * packet_size,
           packet, packet_size);
    if (++assembler.packets_in_frame < settings.ts_per_frame)
        return 0;

    uint32_t timestamp = 0;
    if (settings.rtp_timestamps != 0)
        timestamp = path.pcr != nullptr
                        ? pcr_rtp_timestamp(assembler.timestamp_start, path.pcr->frame_ticks)
                        : frame_rtp_timestamp(assembler.timestamp_start, assembler.frame_index++,
                                              static_cast<uint64_t>(frame_period));
    bool protect = true;
    if (settings.drop_threshold != 0 && path.io.draw_random() < settings.drop_threshold)
        ++assembler.sequence_counter; // a dropped frame leaves a gap in the numbering
    else
        protect = send_frame(path, timestamp);
    // Dropped frames are protected, so that the receiver can rebuild them;
    // frames that failed to leave are not.
    if (protect && path.fec != nullptr)
        fec_add_frame(settings, *path.fec, path.io, assembler.frame_buffer,
                      assembler.payload_length, assembler.sequence_counter, timestamp);

    assembler.packets_in_frame = 0;
    const int64_t step = path.pcr != nullptr ? pcr_clock_next_frame(*path.pcr) : frame_period;
    const int error = pause_after_frame(assembler.pacer, path.io, step);
    if (error != 0) {
        fprintf(stderr, "Cannot delay: %s\n", strerror(error));
        return -1;
    }
    return 0;
}
