// The PCR search in the TS file: the start-up probe over the file's first
// bytes, and the search ahead of the sender through reads of its own.
#include "pcr_file_scan.h"

#include "psi.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// The section of `table_id` on `pid` that starts first and lies whole in one
// packet.
const uint8_t *find_section(const uint8_t *data, size_t size, int packet_size, int pid,
                            uint8_t table_id) {
    for (size_t at = 0; at + TS_PACKET_SIZE <= size; at += static_cast<size_t>(packet_size)) {
        const uint8_t *packet = data + at;
        if (!ts_has_sync(packet))
            break;
        int left = 0;
        const uint8_t *section =
            ts_pid(packet) == pid ? psi_section_in_packet(packet, left) : nullptr;
        if (section == nullptr || psi_table_id(section) != table_id ||
            !psi_section_fits(section, static_cast<size_t>(left)) || !psi_long_enough(section))
            continue;
        return section;
    }
    return nullptr;
}

} // namespace

int pcr_pid_from_psi(const uint8_t *data, size_t size, int packet_size) {
    const uint8_t *pat = find_section(data, size, packet_size, TS_PID_PAT, TABLE_ID_PAT);
    if (pat == nullptr)
        return NO_PID;
    int pmt_pid = NO_PID;
    for (int entry = 0; entry < pat_entry_count(pat) && pmt_pid == NO_PID; ++entry)
        if (pat_program_number(pat, entry) != 0) // program 0 names the network PID
            pmt_pid = pat_pid(pat, entry);
    if (pmt_pid == NO_PID)
        return NO_PID;
    const uint8_t *pmt = find_section(data, size, packet_size, pmt_pid, TABLE_ID_PMT);
    if (pmt == nullptr)
        return NO_PID;
    const int pcr_pid = pmt_pcr_pid(pmt);
    return pcr_pid == TS_PID_NULL ? NO_PID : pcr_pid; // a program without a clock of its own
}

PcrProbe probe_pcr(const uint8_t *data, size_t size, int packet_size, int wanted_pid) {
    PcrProbe probe;
    probe.pid = wanted_pid != NO_PID ? wanted_pid : pcr_pid_from_psi(data, size, packet_size);
    PcrSample previous{};
    for (size_t at = 0; at + TS_PACKET_SIZE <= size; at += static_cast<size_t>(packet_size)) {
        const uint8_t *packet = data + at;
        if (!ts_has_sync(packet))
            break; // the sender stops there too
        if (!ts_has_pcr(packet))
            continue;
        if (probe.pid == NO_PID)
            probe.pid = ts_pid(packet);
        if (ts_pid(packet) != probe.pid)
            continue;
        const PcrSample sample{static_cast<int64_t>(at) / packet_size, ts_pcr(packet),
                               ts_discontinuity(packet)};
        if (++probe.pcr_count == 1) {
            probe.first = sample;
        } else {
            const int64_t step = pcr_step(previous.value, sample.value);
            if (pcr_regular_step(step, sample.discontinuity)) {
                probe.interval_ticks = step;
                probe.interval_packets = sample.index - previous.index;
                break;
            }
        }
        previous = sample;
    }
    return probe;
}

void report_empty_pass(const char *ts_file, int packet_size, EmptyPass why) {
    if (why == EmptyPass::no_sync)
        fprintf(stderr, "Nothing to send: %s is not a TS file (no sync byte 0x%02X at its start)\n",
                ts_file, TS_SYNC_BYTE);
    else if (why == EmptyPass::empty)
        fprintf(stderr, "Nothing to send: %s is empty\n", ts_file);
    else
        fprintf(stderr, "Nothing to send: %s holds no whole TS packet of %d bytes\n", ts_file,
                packet_size);
}

void PcrFileScan::start(int fd, int packet_size, int pid, int looping, int64_t first_index) {
    fd_ = fd;
    packet_size_ = packet_size;
    pid_ = pid;
    looping_ = looping;
    pass_packets_ = INT64_MAX;
    scan_index_ = first_index + 1;
    scan_pass_ = 0;
    scan_in_pass_ = scan_index_;
    ended_ = false;
    new_pass_ = false;
    empty_pass_ = EmptyPass::none;
    buffer_from_ = 0;
    buffered_ = 0;
}

void PcrFileScan::end_pass(EmptyPass why) {
    // The first pass starts after the probe's first PCR, so only a file that
    // changed can give a later one no packet.
    if (scan_pass_ > 0 && scan_in_pass_ == 0) {
        empty_pass_ = why;
        ended_ = true;
        return;
    }
    if (scan_pass_ == 0)
        pass_packets_ = scan_in_pass_;
    if (looping_ == 0 || pass_packets_ == 0) {
        ended_ = true;
        return;
    }
    ++scan_pass_;
    scan_in_pass_ = 0;
    new_pass_ = true;
}

bool PcrFileScan::fill_buffer() {
    if (scan_in_pass_ >= buffer_from_ && scan_in_pass_ < buffer_from_ + buffered_)
        return true;
    const auto packet_size = static_cast<size_t>(packet_size_);
    const ssize_t got = pread(fd_, buffer_, PCR_SCAN_PACKETS * packet_size,
                              static_cast<off_t>(scan_in_pass_) * packet_size_);
    if (got < 0) {
        ended_ = true;
        return false;
    }
    buffer_from_ = scan_in_pass_;
    buffered_ = static_cast<int64_t>(static_cast<size_t>(got) / packet_size);
    if (buffered_ == 0) {
        end_pass(got == 0 ? EmptyPass::empty : EmptyPass::no_whole_packet);
        return false;
    }
    return true;
}

void PcrFileScan::advance(int64_t packets) {
    scan_index_ += packets;
    scan_in_pass_ += packets;
}

PcrFileScan::Found PcrFileScan::search_block(int64_t packets, PcrSample &sample) {
    const auto packet_size = static_cast<size_t>(packet_size_);
    const uint8_t *block =
        buffer_ + static_cast<size_t>(scan_in_pass_ - buffer_from_) * packet_size;
    for (int64_t i = 0; i < packets; ++i) {
        const uint8_t *packet = block + static_cast<size_t>(i) * packet_size;
        if (!ts_has_sync(packet)) { // the sender's pass ends there too
            advance(i);
            end_pass(EmptyPass::no_sync);
            return Found::pass_ended;
        }
        if (ts_pid(packet) != pid_ || !ts_has_pcr(packet))
            continue;
        sample = {scan_index_ + i, ts_pcr(packet), ts_discontinuity(packet) || new_pass_};
        new_pass_ = false;
        advance(i + 1);
        return Found::pcr;
    }
    advance(packets);
    return Found::nothing;
}

bool PcrFileScan::next_sample(PcrSample &sample) {
    const int64_t from = scan_index_;
    while (!ended_) {
        if (scan_in_pass_ >= pass_packets_) {
            end_pass(EmptyPass::empty);
            continue;
        }
        // Each block is read once: the next search goes on in it.
        if (!fill_buffer())
            continue;
        const int64_t packets =
            std::min(buffered_ - (scan_in_pass_ - buffer_from_), pass_packets_ - scan_in_pass_);
        if (search_block(packets, sample) == Found::pcr)
            return true;
        // Passes that end early at a packet without sync byte count too, so
        // a file rewritten without the PID's PCR is not searched for ever.
        if ((scan_index_ - from) * packet_size_ >= PCR_SEARCH_BYTES) {
            sample = {scan_index_, 0, false, false};
            return true;
        }
    }
    return false;
}
