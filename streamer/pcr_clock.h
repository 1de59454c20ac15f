// Pacing by the file's own program clock reference (--pcr).
//
// Every file packet gets a time on a continuous stream clock of 27 MHz ticks
// that starts at 0 with the file's first packet. Each PCR of the pacing PID
// anchors the packet that carries it; the packets between two PCRs are placed
// by linear interpolation over their position. Packets before the first PCR go
// at the rate of the first PCR interval, packets after the last one at the rate
// of the last interval.
//
// A PCR that is flagged as a discontinuity, goes backwards, stands still or
// jumps implausibly far forward (and so also the wrap of a file's clock when it
// is played again) does not stop or hurry the stream: the interval that ends on
// it is taken at the rate of the interval before, and the clock goes on from
// there. The wrap of the 33-bit PCR base is ordinary modular arithmetic.
//
// The schedule is pure arithmetic over packet positions; PcrClock feeds it from
// the file by reading ahead of the sender to the next PCR.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int64_t PCR_HZ = 27000000;
// 2^33 periods of the 90 kHz base, 300 ticks each.
inline constexpr int64_t PCR_WRAP = (int64_t{1} << 33) * 300;
// A step forward longer than this is a jump, not an interval: streams carry a
// PCR at least every 100 ms, so this leaves room for gaps in a capture.
inline constexpr int64_t MAX_PCR_INTERVAL = PCR_HZ;
// How much of the file start-up reads for the pacing PID and its first PCR
// interval, and how far the sender looks ahead for the next PCR before it goes
// on at the latest rate.
inline constexpr int64_t PCR_SEARCH_BYTES = 8 << 20;
// Start-up's first read of the file; each further read takes four times more.
inline constexpr size_t PCR_FIRST_READ = 64 << 10;
inline constexpr int NO_PID = -1;

// The PCR of one packet (27 MHz ticks), with its discontinuity indicator.
struct PcrField {
    int64_t value;
    bool discontinuity;
};

// Whether `packet` (188 bytes at least) carries a PCR; fills `field` if so.
bool read_pcr(const uint8_t *packet, PcrField &field);

inline int ts_pid_of(const uint8_t *packet) {
    return (packet[1] & 0x1F) << 8 | packet[2];
}

// One PCR met in the stream: `index` counts packets from the file's start
// over all passes. Without `has_value` it only marks how far the search got.
struct PcrSample {
    int64_t index;
    int64_t value;
    bool discontinuity;
    bool has_value = true;
};

// Where the clock stands: the segment between two samples that the next
// packets fall in, and the rate of the latest regular interval.
struct PcrSchedule {
    int64_t from_index = 0;
    int64_t from_ticks = 0;
    int64_t to_index = 0;
    int64_t to_ticks = 0;
    int64_t last_value = 0; // PCR of the sample at to_index
    bool last_has_value = false;
    int64_t rate_ticks = 0; // the latest regular interval: ticks over packets
    int64_t rate_packets = 1;
};

// Starts the clock on the first sample, placed at the rate of the first
// interval (`ticks` over `packets`, both above 0) counted from packet 0.
void pcr_schedule_start(PcrSchedule &schedule, const PcrSample &first, int64_t ticks,
                        int64_t packets);

// Moves the clock on to the next sample (index beyond the latest one).
// Returns whether its interval was taken at the previous rate (a re-anchoring).
bool pcr_schedule_add(PcrSchedule &schedule, const PcrSample &sample);

// Ticks of the stream clock at packet `index`, which is not before the current
// segment; beyond its end at the latest rate.
int64_t pcr_schedule_ticks(const PcrSchedule &schedule, int64_t index);

// What start-up learns from the file's first bytes.
struct PcrProbe {
    int pid = NO_PID;           // the pacing PID; NO_PID if none was found
    int pcr_count = 0;          // PCRs of that PID met
    PcrSample first{};          // its first PCR
    int64_t interval_ticks = 0; // its first regular interval; 0 if none
    int64_t interval_packets = 0;
};

// Reads `size` bytes of packets of `packet_size` from the file's start. With
// `wanted_pid` NO_PID the PCR_PID of the first program of the first PMT the PAT
// names is taken, else the first PID that carries a PCR.
PcrProbe probe_pcr(const uint8_t *data, size_t size, int packet_size, int wanted_pid);

// The PCR_PID of the first program that the PAT names, if its PAT and PMT are
// in `data`; NO_PID otherwise.
int pcr_pid_from_psi(const uint8_t *data, size_t size, int packet_size);

// Bits per second of `packets` 188-byte packets over `ticks`.
double pcr_interval_bitrate(int64_t ticks, int64_t packets);

// Nanoseconds of `ticks` of the 27 MHz clock, rounded down.
inline int64_t pcr_ticks_to_ns(int64_t ticks) {
    return ticks / 27 * 1000 + ticks % 27 * 1000 / 27;
}

// The pacing clock of a run: the schedule, fed by a search ahead of the sender
// through its own reads of the file, so the sender's reads are not disturbed.
inline constexpr int PCR_SCAN_PACKETS = 256;
inline constexpr int PCR_SCAN_BUFFER = PCR_SCAN_PACKETS * 204;

struct PcrClock {
    PcrSchedule schedule;
    int fd = -1;
    int packet_size = 188;
    int frame_packets = 7;
    int pid = NO_PID;
    int looping = 0;
    // Packets of one pass: the file's whole packets up to the first without a
    // sync byte, known once the search has met the end of the first pass.
    int64_t pass_packets = INT64_MAX;
    int64_t scan_index = 0;   // next packet the search looks at
    int64_t scan_pass = 0;    // pass of scan_index
    int64_t scan_in_pass = 0; // its position in the pass
    bool scan_ended = false;  // the file has no more packets (without -l)
    bool new_pass = false;    // the next PCR found is the first of a pass
    int64_t buffer_from = 0;  // position in a pass of the block in scan_buffer
    int64_t buffered = 0;     // whole packets in it
    // The sender's side. Its count goes on over passes like the search's, so
    // a rewind needs no word.
    int64_t read_index = 0;  // next packet the sender reads
    int64_t next_packet = 0; // the packet that begins the next frame
    int64_t frame_ticks = 0; // the stream clock at the frame in assembly
    alignas(16) uint8_t scan_buffer[PCR_SCAN_BUFFER];
};

// Sets `clock` up for the open file `fd`, sent in frames of `frame_packets`,
// from what start-up probed.
void pcr_clock_start(PcrClock &clock, int fd, int packet_size, int frame_packets, int looping,
                     const PcrProbe &probe);

// The sender read the next file packet, or is about to queue it (the frame
// after it then begins with the packet after it).
inline void pcr_clock_packet_read(PcrClock &clock) {
    clock.next_packet = clock.read_index++;
}
inline void pcr_clock_packet_queued(PcrClock &clock) {
    clock.next_packet = clock.read_index;
}
// The stream clock at packet `index` (not before the current segment).
int64_t pcr_clock_ticks(PcrClock &clock, int64_t index);

// When the frame that begins with packet `first_packet` leaves: when its PCR
// packet is due if it holds one, so that the clock reference arrives on time
// whatever its place in the frame; else when its first packet is due.
int64_t pcr_clock_frame_ticks(PcrClock &clock, int64_t first_packet);

// A frame is complete: returns the nanoseconds from its start to the start of
// the next frame on the stream clock, and moves frame_ticks on to it.
int64_t pcr_clock_next_frame(PcrClock &clock);
