// The offload receiver's FEC repair: kept FEC packets rebuild lost media.
#include "driver/fec_repair.h"

#include "driver/rtp_packet.h"

#include <algorithm>
#include <cstring>

namespace boardsim {

namespace {

constexpr size_t PAYLOAD_MAX = MediaSequencer::MAX_PAYLOAD;
constexpr uint32_t DEFAULT_HOLD_PACKETS = SequencerLimits{}.hold_packets;
constexpr uint64_t FEC_HOLD_MS = 1000;

constexpr uint32_t hold_packets_for(uint32_t columns, uint32_t rows) {
    return std::max(columns * (rows + FEC_MAX_SKEW), DEFAULT_HOLD_PACKETS);
}

// The largest hold over the allowed matrices: 20 x 5 gives 180.
constexpr uint32_t largest_hold_packets() {
    uint32_t largest = 0;
    for (uint32_t columns = 1; columns <= FEC_MAX_COLUMNS; ++columns)
        largest = std::max(
            largest, hold_packets_for(columns, std::min(FEC_MAX_ROWS, FEC_MAX_CELLS / columns)));
    return largest;
}

// Gaps are only repaired while the buffer still waits for them.
static_assert(largest_hold_packets() < MediaSequencer::SLOTS / 2);
// A late packet is waited for before the buffer would give it up anyway.
static_assert(FEC_REORDER_PACKETS < DEFAULT_HOLD_PACKETS);

uint16_t protected_sequence(uint16_t sn_base, uint8_t offset, uint32_t i) {
    return static_cast<uint16_t>(sn_base + i * offset);
}

} // namespace

SequencerLimits fec_hold_limits(FecShape shape) {
    const uint32_t packets = shape.columns == 0 || shape.rows == 0
                                 ? largest_hold_packets()
                                 : hold_packets_for(shape.columns, shape.rows);
    return SequencerLimits{packets, FEC_HOLD_MS, FEC_REORDER_PACKETS};
}

FecRepair::FecRepair(MediaSequencer &media)
    : media_(media), entries_(CAPACITY), payloads_(CAPACITY * PAYLOAD_MAX), scratch_(PAYLOAD_MAX) {
    for (size_t i = 0; i < CAPACITY; ++i)
        entries_[i].payload = &payloads_[i * PAYLOAD_MAX];
    media_.set_rescuer([](void *self) { static_cast<FecRepair *>(self)->rescue(); }, this);
}

FecRepair::~FecRepair() {
    media_.set_rescuer(nullptr, nullptr);
}

void FecRepair::rescue() {
    // Inside a pass, the pass itself goes on repairing.
    if (!repairing_)
        repair_passes(false);
}

FecVerdict FecRepair::on_fec(FecKind kind, const uint8_t *datagram, size_t length) {
    FecView fec;
    if (!parse_fec(datagram, length, PAYLOAD_MAX, fec))
        return FecVerdict::bad_header;
    const FecVerdict unusable = check_shape(kind, fec);
    if (unusable != FecVerdict::ok)
        return unusable;
    const FecVerdict verdict = check_agreement(kind, fec);
    learn(kind, fec);
    keep(fec);
    repair();
    return verdict;
}

FecVerdict FecRepair::check_shape(FecKind kind, const FecView &fec) const {
    if (kind == FecKind::row) {
        if (!fec.d_bit)
            return FecVerdict::bad_row;
        if (fec.offset != 1)
            return FecVerdict::bad_offset;
        if (fec.na > FEC_MAX_COLUMNS)
            return FecVerdict::bad_col;
        return FecVerdict::ok;
    }
    if (fec.d_bit != (fec.offset == 1))
        return FecVerdict::bad_row;
    if (fec.offset > FEC_MAX_COLUMNS)
        return FecVerdict::bad_offset;
    if (fec.na > FEC_MAX_ROWS || uint32_t{fec.offset} * fec.na > FEC_MAX_CELLS)
        return FecVerdict::bad_row;
    return FecVerdict::ok;
}

FecVerdict FecRepair::check_agreement(FecKind kind, const FecView &fec) const {
    if (kind == FecKind::row)
        return columns_by_columns_ != 0 && fec.na != columns_by_columns_ ? FecVerdict::bad_col
                                                                         : FecVerdict::ok;
    return columns_by_rows_ != 0 && fec.offset != columns_by_rows_ ? FecVerdict::bad_offset
                                                                   : FecVerdict::ok;
}

void FecRepair::learn(FecKind kind, const FecView &fec) {
    if (kind == FecKind::row) {
        columns_by_rows_ = fec.na;
        shape_.columns = fec.na;
    } else {
        columns_by_columns_ = fec.offset;
        shape_.columns = fec.offset;
        shape_.rows = fec.na;
    }
}

void FecRepair::keep(const FecView &fec) {
    Entry &entry = entries_[next_];
    next_ = (next_ + 1) % CAPACITY;
    entry.live = true;
    entry.header = fec;
    entry.header.payload = entry.payload;
    memcpy(entry.payload, fec.payload, fec.payload_length);
}

void FecRepair::drop_packets() {
    for (Entry &entry : entries_)
        entry.live = false;
    next_ = 0;
}

void FecRepair::reset() {
    drop_packets();
    columns_by_rows_ = 0;
    columns_by_columns_ = 0;
    shape_ = {};
}

void FecRepair::repair() {
    repair_passes(false);
}

void FecRepair::repair_at_end() {
    repair_passes(true);
}

void FecRepair::repair_passes(bool stream_ended) {
    repairing_ = true;
    media_.begin_repairs();
    // Each pass that repairs fills at least one gap, so the passes are bounded
    // by the gaps the buffer can hold.
    for (size_t pass = 0; pass < MediaSequencer::SLOTS && (stream_ended || media_.has_gap());
         ++pass) {
        bool repaired = false;
        for (Entry &entry : entries_) {
            if (!entry.live)
                continue;
            switch (try_repair(entry, stream_ended)) {
            case Outcome::repaired:
                repaired = true;
                break;
            case Outcome::spent:
                entry.live = false;
                break;
            case Outcome::pending:
                break;
            }
        }
        if (!repaired)
            break;
    }
    repairing_ = false;
    media_.end_repairs();
}

FecRepair::Outcome FecRepair::try_repair(Entry &entry, bool stream_ended) {
    uint32_t waiting = 0;
    uint16_t missing = 0;
    bool unknown = false; // not arrived yet: neither held nor a known gap
    for (uint32_t i = 0; i < entry.header.na; ++i) {
        const uint16_t sequence = protected_sequence(entry.header.sn_base, entry.header.offset, i);
        size_t length = 0;
        if (media_.payload_of(sequence, length) != nullptr)
            continue;
        if (media_.handed_on(sequence))
            return Outcome::spent; // given up: it can neither be rebuilt nor help
        if (stream_ended ? media_.can_take(sequence) : media_.overdue(sequence)) {
            ++waiting;
            missing = sequence;
        } else {
            unknown = true;
        }
    }
    if (waiting == 0)
        return unknown ? Outcome::pending : Outcome::spent;
    if (waiting > 1 || unknown)
        return Outcome::pending;
    return rebuild(entry, missing) ? Outcome::repaired : Outcome::spent;
}

// The missing payload is the XOR of the FEC payload with the other protected
// payloads, each zero-padded to the FEC payload's length; its length, payload
// type and timestamp are the XOR of the recovery fields with theirs.
bool FecRepair::rebuild(const Entry &entry, uint16_t missing) {
    uint8_t *out = scratch_.data();
    memcpy(out, entry.payload, entry.header.payload_length);
    uint16_t length = entry.header.length_recovery;
    uint8_t payload_type = entry.header.pt_recovery;
    uint32_t timestamp = entry.header.ts_recovery;
    for (uint32_t i = 0; i < entry.header.na; ++i) {
        const uint16_t sequence = protected_sequence(entry.header.sn_base, entry.header.offset, i);
        if (sequence == missing)
            continue;
        size_t known_length = 0;
        const uint8_t *known = media_.payload_of(sequence, known_length);
        if (known_length > entry.header.payload_length)
            return false; // the FEC payload is as long as the longest it protects
        for (size_t at = 0; at < known_length; ++at)
            out[at] ^= known[at];
        length ^= static_cast<uint16_t>(known_length);
        uint32_t known_timestamp = 0;
        media_.timestamp_of(sequence, known_timestamp);
        timestamp ^= known_timestamp;
        payload_type ^= RTP_PT_MP2T; // the buffer holds nothing else
    }
    if (length == 0 || length > entry.header.payload_length || payload_type != RTP_PT_MP2T)
        return false;
    return media_.on_recovered(missing, out, length, timestamp);
}

} // namespace boardsim
