// Helpers of the FEC repair tests: FEC datagrams written out byte by byte, a
// media buffer with the repair on top of it, and a 3 x 3 matrix whose FEC
// bytes can be read off a drawing.
#pragma once

#include "driver/fec_repair.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fec_test {

using boardsim::FecKind;
using boardsim::FecRepair;
using boardsim::FecShape;
using boardsim::FecVerdict;
using boardsim::MediaSequencer;
using boardsim::SequencerLimits;

using Bytes = std::vector<uint8_t>;

struct FecFields {
    uint16_t sn_base = 0;
    uint8_t offset = 1;
    uint8_t na = 1;
    bool d_bit = true;
    uint16_t length_recovery = 0;
    uint8_t pt_recovery = 33;
    uint32_t ts_recovery = 0;
    Bytes payload;
};

// The datagram as a sender puts it on the wire, written out byte by byte.
inline Bytes fec_datagram(const FecFields &f) {
    Bytes d = {0x80, 0x60, 0x12, 0x34, 0, 0, 0, 0, 0xF9, 0x10, 0x5C, 0x66};
    const Bytes header = {static_cast<uint8_t>(f.sn_base >> 8),
                          static_cast<uint8_t>(f.sn_base),
                          static_cast<uint8_t>(f.length_recovery >> 8),
                          static_cast<uint8_t>(f.length_recovery),
                          f.pt_recovery,
                          0,
                          0,
                          0,
                          static_cast<uint8_t>(f.ts_recovery >> 24),
                          static_cast<uint8_t>(f.ts_recovery >> 16),
                          static_cast<uint8_t>(f.ts_recovery >> 8),
                          static_cast<uint8_t>(f.ts_recovery),
                          static_cast<uint8_t>(f.d_bit ? 0x40 : 0),
                          f.offset,
                          f.na,
                          0};
    d.insert(d.end(), header.begin(), header.end());
    d.insert(d.end(), f.payload.begin(), f.payload.end());
    return d;
}

class Recorder : public MediaSequencer::Sink {
  public:
    void deliver(const uint8_t *payload, size_t length) override {
        delivered.emplace_back(payload, payload + length);
    }
    std::vector<Bytes> delivered;
};

// A media buffer that never gives up on its own (everything happens at time
// 0), with the repair on top of it.
struct Receiver {
    explicit Receiver(SequencerLimits limits = {400, 1000000}) : media(recorder, limits) {}
    void packet(uint16_t sequence, const Bytes &payload, uint32_t timestamp = 0) {
        media.on_packet(sequence, payload.data(), payload.size(), 0, timestamp);
        repair.repair();
    }
    FecVerdict fec(FecKind kind, const FecFields &fields) {
        const Bytes d = fec_datagram(fields);
        return repair.on_fec(kind, d.data(), d.size());
    }
    Recorder recorder;
    MediaSequencer media;
    FecRepair repair{media};
};

// Nine packets of a 3 x 3 matrix, each with one bit of a 16-bit word set, so
// the XOR of any of them is the OR of their bits and reads off the drawing:
//
//             col 0    col 1    col 2        row FEC (SNBase, Offset 1, NA 3)
//   row 0:   k0 0001  k1 0002  k2 0004   ->  R0 = 0007  (base + 0)
//   row 1:   k3 0008  k4 0010  k5 0020   ->  R1 = 0038  (base + 3)
//   row 2:   k6 0040  k7 0080  k8 0100   ->  R2 = 01C0  (base + 6)
//   column FEC:  C0 = 0049  C1 = 0092  C2 = 0124  (base + c, Offset 3, NA 3)
//   Unprotected packets come before (0400, sequence number base - 1) and
//   after (k9 0200), so that every loss is a gap between received packets.
//
// Packet k has sequence number base + k; three payloads of 2 bytes give length
// recovery 2 ^ 2 ^ 2 = 2 and PT recovery 33 ^ 33 ^ 33 = 33.

inline const Bytes LEAD = {0x04, 0x00};

inline Bytes bit_payload(int k) {
    const int word = 1 << k;
    return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

struct MatrixFec {
    const char *name;
    FecKind kind;
    int first; // k of the first protected packet
    Bytes payload;
};

inline const MatrixFec MATRIX_FEC[] = {
    {"R0", FecKind::row, 0, {0x00, 0x07}},    {"R1", FecKind::row, 3, {0x00, 0x38}},
    {"R2", FecKind::row, 6, {0x01, 0xC0}},    {"C0", FecKind::column, 0, {0x00, 0x49}},
    {"C1", FecKind::column, 1, {0x00, 0x92}}, {"C2", FecKind::column, 2, {0x01, 0x24}},
};

// With `timestamps`, packet k is stamped with its payload word << 16, so TS
// recovery is the FEC payload word << 16.
inline void send_matrix_fec(Receiver &r, uint16_t base, const std::string &name,
                            bool timestamps = false) {
    for (const MatrixFec &m : MATRIX_FEC) {
        if (name != m.name)
            continue;
        const bool row = m.kind == FecKind::row;
        FecFields f;
        f.sn_base = static_cast<uint16_t>(base + m.first);
        f.offset = row ? 1 : 3;
        f.na = 3;
        f.d_bit = row;
        f.length_recovery = 2;
        f.pt_recovery = 33;
        f.payload = m.payload;
        if (timestamps)
            f.ts_recovery = static_cast<uint32_t>(m.payload[0] << 8 | m.payload[1]) << 16;
        ASSERT_EQ(r.fec(m.kind, f), FecVerdict::ok) << name;
        return;
    }
    FAIL() << "no FEC packet " << name;
}

} // namespace fec_test
