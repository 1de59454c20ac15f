// The frame path: assembly of the packets into frames, the RTP header, drops,
// FEC, the waits for a refused destination and the pause after each frame.
#include "frame_sender.h"

#include "fec_generator.h"
#include "pcr_clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned REFUSED_DESTINATION_WAIT_SECONDS = 3;
// Refusals less than this apart belong to one wait for the destination.
constexpr int64_t REFUSALS_APART_NS = 1000000000;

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

// Reports a failed send. Returns -1 when a refused destination has been
// waited for as long as --wait-limit allows (said on standard error), else 0.
int report_send_failure(const FramePath &path, int error) {
    if (sending_stopped(path.assembler.interface, path.settings, path.io, error))
        return 0;
    if (error != ECONNREFUSED) {
        fprintf(stderr, "Cannot send on socket: %s\n", strerror(error));
        return 0;
    }
    // The connected destination answered an earlier datagram with "port
    // unreachable": give its receiver time to come up.
    const StreamerSettings &settings = path.settings;
    FrameAssembler &assembler = path.assembler;
    const sockaddr_in &destination = settings.destination;
    unsigned pause = REFUSED_DESTINATION_WAIT_SECONDS;
    if (settings.wait_limit_seconds != 0) {
        // A send right after a wait leaves before the refusal of the next
        // one comes back: only a quiet stretch means the destination is up.
        const int64_t now = path.io.monotonic_ns();
        if (assembler.refused_since_ns < 0 || now - assembler.last_wait_end_ns > REFUSALS_APART_NS)
            assembler.refused_since_ns = now;
        const int64_t waited_s = (now - assembler.refused_since_ns) / 1000000000;
        if (waited_s >= static_cast<int64_t>(settings.wait_limit_seconds)) {
            fprintf(stderr, "Destination %s:%u still refuses the stream after %u s; giving up\n",
                    inet_ntoa(destination.sin_addr),
                    static_cast<unsigned>(ntohs(destination.sin_port)),
                    settings.wait_limit_seconds);
            return -1;
        }
        const auto rest = static_cast<unsigned>(settings.wait_limit_seconds - waited_s);
        if (rest < pause)
            pause = rest;
    }
    printf("Waiting for destination %s:%u...\n", inet_ntoa(destination.sin_addr),
           static_cast<unsigned>(ntohs(destination.sin_port)));
    path.io.sleep_seconds(pause);
    assembler.last_wait_end_ns = path.io.monotonic_ns();
    // The receiver was given time on purpose: what follows is paced from
    // here at the asked rate, not hurried to make the wait up.
    restart_schedule(assembler.pacer);
    return 0;
}

// Returns 1 when the frame went out, 0 when it did not, -1 when the program
// must end (the wait limit is reached).
int send_frame(const FramePath &path, uint32_t timestamp) {
    FrameAssembler &assembler = path.assembler;
    // While the interface is gone the frame fails without a send, and still
    // takes its sequence number.
    if (path.settings.use_rtp != 0)
        ++assembler.sequence_counter;
    if (!may_send(assembler.interface, path.settings, path.io))
        return 0;
    int error;
    if (path.settings.use_rtp != 0) {
        rtp_set_sequence(assembler.rtp_header, assembler.sequence_counter);
        rtp_set_timestamp(assembler.rtp_header, timestamp);
        error = path.io.send_datagram(path.settings.media_socket, assembler.gather, 2);
    } else {
        error = path.io.send_datagram(path.settings.media_socket, &assembler.gather[1], 1);
    }
    if (error == 0) {
        frame_sent(assembler.interface, path.settings);
        return 1;
    }
    return report_send_failure(path, error);
}

// Sends or drops the frame of `length` payload bytes now in the buffer, hands
// it to FEC and pauses.
int finish_frame(const FramePath &path, int length, int32_t frame_period) {
    const StreamerSettings &settings = path.settings;
    FrameAssembler &assembler = path.assembler;
    assembler.gather[1].iov_len = static_cast<size_t>(length);
    uint32_t timestamp = 0;
    if (settings.rtp_timestamps != 0)
        timestamp = path.pcr != nullptr
                        ? pcr_rtp_timestamp(assembler.timestamp_start, path.pcr->frame_ticks())
                        : frame_rtp_timestamp(assembler.timestamp_start, assembler.frame_index++,
                                              static_cast<uint64_t>(frame_period));
    int sent = 1;
    if (settings.drop_threshold != 0 && path.io.draw_random() < settings.drop_threshold)
        ++assembler.sequence_counter; // a dropped frame leaves a gap in the numbering
    else
        sent = send_frame(path, timestamp);
    if (sent < 0)
        return -1;
    const bool protect = sent == 1;
    // Dropped frames are protected, so that the receiver can rebuild them;
    // frames that failed to leave are not.
    if (protect && path.fec != nullptr)
        fec_add_frame(settings, *path.fec, path.io, assembler.frame_buffer, length,
                      assembler.sequence_counter, timestamp);

    assembler.packets_in_frame = 0;
    const int64_t step = path.pcr != nullptr ? path.pcr->finish_frame() : frame_period;
    if (path.pcr != nullptr && path.pcr->empty_pass() != EmptyPass::none) {
        report_empty_pass(settings.ts_file, settings.file_packet_size, path.pcr->empty_pass());
        return -1;
    }
    const int error = pause_after_frame(assembler.pacer, path.io, step);
    if (error != 0) {
        fprintf(stderr, "Cannot delay: %s\n", strerror(error));
        return -1;
    }
    return 0;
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
    return finish_frame(path, assembler.payload_length, frame_period);
}

int queue_file_packet(const FramePath &path, const uint8_t *packet, int32_t frame_period) {
    if (path.pcr != nullptr)
        path.pcr->take_file_packet();
    return queue_ts_packet(path, packet, frame_period);
}

int send_last_frame(const FramePath &path, int32_t frame_period) {
    FrameAssembler &assembler = path.assembler;
    if (assembler.packets_in_frame == 0)
        return 0;
    const int length = assembler.packets_in_frame * path.settings.wire_packet_size;
    // FEC reads whole 16-byte blocks: the previous frame's bytes after the
    // short payload must not count.
    memset(assembler.frame_buffer + length, 0,
           sizeof assembler.frame_buffer - static_cast<size_t>(length));
    return finish_frame(path, length, frame_period);
}
