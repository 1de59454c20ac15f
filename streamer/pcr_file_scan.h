// Finding the pacing PID's PCRs in the TS file: at start-up in the file's
// first bytes (the PID and its first interval), then while the stream runs,
// ahead of the sender through reads of its own, so the sender's reads are not
// disturbed.
#pragma once

#include "pcr_schedule.h"

#include <cstddef>
#include <cstdint>

// How much of the file start-up reads for the pacing PID and its first PCR
// interval, and how far the search looks ahead for the next PCR before the
// clock goes on at the latest rate.
inline constexpr int64_t PCR_SEARCH_BYTES = 8 << 20;
// Start-up's first read of the file; each further read takes four times more.
inline constexpr size_t PCR_FIRST_READ = 64 << 10;
inline constexpr int NO_PID = -1;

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

// Why a pass of the file, as the search met it, held no packet at all: the
// file was emptied or overwritten while it was played.
enum class EmptyPass { none, empty, no_whole_packet, no_sync };

// Says on standard error that `ts_file` has nothing to send, and why.
void report_empty_pass(const char *ts_file, int packet_size, EmptyPass why);

inline constexpr int PCR_SCAN_PACKETS = 256;
inline constexpr int PCR_SCAN_BUFFER = PCR_SCAN_PACKETS * TS_PACKET_SIZE_RS;

// The search for the next PCR of the pacing PID, from the probe's first PCR
// on, over every pass of the file. Each block of the file is read once, into
// the search's own buffer.
class PcrFileScan {
  public:
    // Searches the open file `fd` for PCRs of `pid` from the packet after
    // `first_index`; with `looping` the file is played again at its end.
    void start(int fd, int packet_size, int pid, int looping, int64_t first_index);

    // The next PCR ahead of the search, or a mark where it gave up for now
    // (PCR_SEARCH_BYTES without one); false at the end of the file (without
    // -l), on a failed read, or when a pass held no packet (empty_pass says
    // why).
    bool next_sample(PcrSample &sample);

    // Set when a pass after the first held no packet: the file changed under
    // the search, which would otherwise go round it for ever.
    EmptyPass empty_pass() const { return empty_pass_; }

  private:
    // Ends the pass at scan_in_pass_; `why` is what a pass that ends before
    // its first packet is taken for.
    void end_pass(EmptyPass why);
    void advance(int64_t packets);
    // Makes the block that holds scan_in_pass_ the buffered one. False when
    // the file ended there (the pass is then ended) or a read failed.
    bool fill_buffer();
    // Looks at up to `packets` buffered packets from scan_in_pass_; moves the
    // search on over what it looked at.
    enum class Found { pcr, pass_ended, nothing };
    Found search_block(int64_t packets, PcrSample &sample);

    int fd_ = -1;
    int packet_size_ = TS_PACKET_SIZE;
    int pid_ = NO_PID;
    int looping_ = 0;
    // Packets of one pass: the file's whole packets up to the first without a
    // sync byte, known once the search has met the end of the first pass.
    int64_t pass_packets_ = INT64_MAX;
    int64_t scan_index_ = 0;   // next packet the search looks at, over all passes
    int64_t scan_pass_ = 0;    // pass of scan_index_
    int64_t scan_in_pass_ = 0; // its position in the pass
    bool ended_ = false;       // the file has no more packets (without -l)
    bool new_pass_ = false;    // the next PCR found is the first of a pass
    EmptyPass empty_pass_ = EmptyPass::none;
    int64_t buffer_from_ = 0; // position in a pass of the block in buffer_
    int64_t buffered_ = 0;    // whole packets in it
    alignas(16) uint8_t buffer_[PCR_SCAN_BUFFER];
};
