// The sections of one PID put back together from its packets' payloads
// (ISO/IEC 13818-1, 2.4.4) for the stream-health analysis. The CRC_32 is
// worked out as the bytes pass, so a section of any length is checked in
// fixed memory; only the tables that are read (PAT, PMT) keep their bytes,
// in a buffer the owner lends.
#pragma once

#include <cstddef>
#include <cstdint>

// A section's CRC_32, where it carries one: every long-form section, and the
// short-form TOT.
enum class SectionCrc : uint8_t { none, good, bad };

struct Section {
    uint8_t table_id = 0;
    int length = 0;                 // the whole section, header and CRC_32 included
    const uint8_t *bytes = nullptr; // all `length` bytes, or nullptr when not kept
    SectionCrc crc = SectionCrc::none;
};

// Where whole sections go. A section's start is told as soon as its
// table_id is seen, so that a wrong table_id counts even when the section
// never completes.
class SectionSink {
  public:
    virtual void section_starts(uint8_t table_id) = 0;
    virtual void section_ends(const Section &section) = 0;

  protected:
    ~SectionSink() = default;
};

// The running CRC-32 of MPEG-2 sections: start from all ones; over a whole
// section, CRC_32 included, it ends at 0.
uint32_t section_crc_continue(uint32_t crc, const uint8_t *bytes, size_t length);

class SectionAssembler {
  public:
    // Sections up to `capacity` bytes are kept in `buffer`; without one, they
    // are only checked.
    void lend(uint8_t *buffer, int capacity) {
        buffer_ = buffer;
        capacity_ = buffer != nullptr ? capacity : 0;
    }
    // A packet of the PID went missing, or the PID changed hands: the section
    // in progress cannot be completed.
    void drop() { active_ = false; }
    // One packet's payload of `length` bytes; `unit_start` is its
    // payload_unit_start_indicator (a pointer_field leads).
    void take(const uint8_t *payload, int length, bool unit_start, SectionSink &sink);

  private:
    int feed(const uint8_t *bytes, int length, SectionSink &sink);
    void keep(const uint8_t *bytes, int length);
    void finish(SectionSink &sink);
    void start();

    uint8_t *buffer_ = nullptr;
    int capacity_ = 0;
    bool active_ = false;
    uint8_t header_[3] = {};
    int have_ = 0;  // bytes of the section so far
    int total_ = 0; // its whole length, once the header is in
    uint32_t crc_ = 0;
};
