// Loss repair with SMPTE 2022-1 row and column FEC for the simulated driver:
// received FEC packets are checked and kept in a bounded store; whenever a
// row or column lacks exactly one of its packets and the media buffer waits
// for it, the packet is rebuilt and filled into the gap. A rebuilt packet can
// complete another row or column, so repairs go on until none is left.
#pragma once

#include "driver/fec_packet.h"
#include "driver/media_sequencer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace boardsim {

// Which stream a FEC packet came on: the column stream (port + 2) or the row
// stream (port + 4).
enum class FecKind { column, row };

// The outcome of the checks on one FEC packet, as the channel counts it.
//   bad_header: malformed or unsupported (see parse_fec); not used.
//   bad_row:    wrong about rows: the D bit clear on the row stream, or not
//               equal to "Offset is 1" on the column stream; a column NA (D)
//               above 20, or L x D above 100; not used.
//   bad_col:    wrong about columns: a row NA (L) above 20 (not used), or one
//               that differs from the column Offset (L) of the column stream.
//   bad_offset: a row Offset other than 1, a column Offset (L) above 20 (both
//               not used), or a column Offset that differs from the row NA (L)
//               of the row stream.
// A packet that only disagrees with the other stream about L is still used:
// what it protects follows from its own fields, and its L is taken, so that a
// sender that changes its matrix is followed after one count.
enum class FecVerdict { ok, bad_header, bad_row, bad_col, bad_offset };

// The FEC matrix learnt from the packets: L columns, D rows; 0 while unknown.
struct FecShape {
    uint32_t columns = 0;
    uint32_t rows = 0;
    bool operator==(const FecShape &) const = default;
};

inline constexpr uint32_t FEC_MAX_COLUMNS = 20;
inline constexpr uint32_t FEC_MAX_ROWS = 20;
inline constexpr uint32_t FEC_MAX_CELLS = 100;
inline constexpr uint32_t FEC_MAX_SKEW = 4;

// A packet held back by the network by up to this many places is waited for
// before FEC rebuilds it, so that a late packet is counted as reordered, not as
// dropped and recovered.
inline constexpr uint32_t FEC_REORDER_PACKETS = 32;

// How long the media buffer waits for a missing packet while FEC is received.
// A column FEC packet follows the last packet of its block, (D - 1) x L packets
// after the first; a packet rebuilt from a column can complete a row whose
// other loss waits for a column whose block the skew moves up to 4 rows later.
// So L x (D + 4) packets, never less than the buffer's own default; before L
// and D are known, the largest this gives for any allowed matrix (180). The
// time is capped at 1 s whatever the matrix: a whole 20 x 5 matrix and its
// margin take about 0.2 s at 10 Mbps, and the cap bounds the delay a loss can
// add to the stream; below about 1 Mbps a column may come too late, and only
// the rows repair.
SequencerLimits fec_hold_limits(FecShape shape);

class FecRepair {
  public:
    // Up to two FEC packets per media packet over the buffer's waiting span.
    static constexpr size_t CAPACITY = MediaSequencer::SLOTS;

    explicit FecRepair(MediaSequencer &media);
    ~FecRepair();
    FecRepair(const FecRepair &) = delete;
    FecRepair &operator=(const FecRepair &) = delete;

    // Checks one FEC datagram, learns the matrix from it, keeps it and repairs
    // what it completes.
    FecVerdict on_fec(FecKind kind, const uint8_t *datagram, size_t length);
    // Repairs what the media received since the last call completes.
    void repair();
    // The buffer is about to give its oldest gap up: that gap counts as lost
    // however recent the packets after it.
    void rescue();
    // The stream has ended: nothing more will arrive, so what a kept FEC
    // packet protects and is not held is missing, even past the last packet
    // received (a lost tail, which no later packet can show as a gap).
    void repair_at_end();
    // A new media stream: the packets kept belong to the old one.
    void drop_packets();
    // A new hand-over: nothing is known.
    void reset();

    FecShape shape() const { return shape_; }

  private:
    struct Entry {
        bool live = false;
        FecView header;             // its payload is the copy below
        uint8_t *payload = nullptr; // into payloads_
    };
    enum class Outcome { repaired, pending, spent };

    FecVerdict check_shape(FecKind kind, const FecView &fec) const;
    FecVerdict check_agreement(FecKind kind, const FecView &fec) const;
    void learn(FecKind kind, const FecView &fec);
    void keep(const FecView &fec);
    void repair_passes(bool stream_ended);
    Outcome try_repair(Entry &entry, bool stream_ended);
    bool rebuild(const Entry &entry, uint16_t missing);

    MediaSequencer &media_;
    uint32_t columns_by_rows_ = 0;    // L as the row stream announces it
    uint32_t columns_by_columns_ = 0; // ... and as the column stream does
    std::vector<Entry> entries_;
    std::vector<uint8_t> payloads_;
    std::vector<uint8_t> scratch_;
    size_t next_ = 0; // the oldest entry, replaced next
    bool repairing_ = false;
    FecShape shape_;
};

} // namespace boardsim
