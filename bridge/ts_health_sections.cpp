// Section reassembly for the stream-health analysis: the pointer_field, a
// header cut across packets, several sections in one packet, stuffing after
// the last, and the CRC_32 as the bytes pass.
#include "ts_health_sections.h"

#include "psi.h"

#include <algorithm>
#include <cstring>

namespace {

// A table_id of 0xFF is stuffing: the rest of the payload is filler.
constexpr uint8_t STUFFING_TABLE_ID = 0xFF;
// The time_offset_section (EN 300 468) is short-form yet ends in a CRC_32.
constexpr uint8_t TABLE_ID_TOT = 0x73;

} // namespace

uint32_t section_crc_continue(uint32_t crc, const uint8_t *bytes, size_t length) {
    for (size_t i = 0; i < length; ++i)
        crc = crc << 8 ^ MPEG_CRC32_TABLE[(crc >> 24 ^ bytes[i]) & 0xFF];
    return crc;
}

void SectionAssembler::start() {
    active_ = true;
    have_ = 0;
    total_ = 0;
    crc_ = 0xFFFFFFFFu;
}

void SectionAssembler::take(const uint8_t *payload, int length, bool unit_start,
                            SectionSink &sink) {
    if (length <= 0)
        return;
    if (!unit_start) {
        if (active_)
            feed(payload, length, sink);
        return;
    }
    const int pointer = payload[0];
    const uint8_t *at = payload + 1;
    int left = length - 1;
    if (pointer > left) {
        active_ = false;
        return;
    }
    // The bytes before the pointer end the section in progress; one that
    // does not end there was cut short and is not a section.
    if (active_)
        feed(at, pointer, sink);
    active_ = false;
    at += pointer;
    left -= pointer;
    while (left > 0 && at[0] != STUFFING_TABLE_ID) {
        start();
        const int used = feed(at, left, sink);
        at += used;
        left -= used;
    }
}

// Takes bytes of the section in progress up to its end; returns how many.
int SectionAssembler::feed(const uint8_t *bytes, int length, SectionSink &sink) {
    int used = 0;
    if (have_ < PSI_SHORT_HEADER) {
        used = std::min(PSI_SHORT_HEADER - have_, length);
        if (have_ == 0 && used > 0)
            sink.section_starts(bytes[0]);
        memcpy(header_ + have_, bytes, static_cast<size_t>(used));
        keep(bytes, used);
        if (have_ < PSI_SHORT_HEADER)
            return used;
        total_ = psi_total_length(header_);
    }
    const int part = std::min(total_ - have_, length - used);
    keep(bytes + used, part);
    used += part;
    if (have_ == total_)
        finish(sink);
    return used;
}

void SectionAssembler::keep(const uint8_t *bytes, int length) {
    crc_ = section_crc_continue(crc_, bytes, static_cast<size_t>(length));
    if (have_ < capacity_)
        memcpy(buffer_ + have_, bytes, static_cast<size_t>(std::min(length, capacity_ - have_)));
    have_ += length;
}

void SectionAssembler::finish(SectionSink &sink) {
    active_ = false;
    Section section;
    section.table_id = header_[0];
    section.length = total_;
    section.bytes = total_ <= capacity_ ? buffer_ : nullptr;
    const bool carries_crc = psi_long_form(header_) || header_[0] == TABLE_ID_TOT;
    if (carries_crc && total_ >= PSI_SHORT_HEADER + PSI_CRC_SIZE)
        section.crc = crc_ == 0 ? SectionCrc::good : SectionCrc::bad;
    sink.section_ends(section);
}
