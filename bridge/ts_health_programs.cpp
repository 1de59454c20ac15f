// The stream-health analysis on the PSI/SI side: which PIDs carry sections,
// what each whole section counts (CRC_32, table_id) and refreshes (PAT, CAT,
// PMT), and the programs of the PAT and the PMTs, which say what PIDs, PCRs
// and PTS to watch. All of it in the fixed tables of TsHealth.
#include "ts_health.h"

#include "psi.h"

#include <algorithm>

namespace {

// The section assemblers of the PIDs that carry PSI/SI before any PAT says
// so (ISO/IEC 13818-1 and EN 300 468's fixed PIDs), and of the network PID
// a PAT names when it is not the usual one. PMT PIDs follow from slot 8.
enum Slot : uint8_t {
    SLOT_PAT = 1,
    SLOT_CAT,
    SLOT_NIT,
    SLOT_SDT_BAT,
    SLOT_EIT,
    SLOT_TDT_TOT,
    SLOT_NETWORK,
};
constexpr int PID_NIT = 0x10;
constexpr int PID_SDT_BAT = 0x11;
constexpr int PID_EIT = 0x12;
constexpr int PID_TDT_TOT = 0x14;
// Below this, PIDs are the fixed ones of PSI/SI; a PAT naming one as a PMT
// PID is not believed.
constexpr int FIRST_FREE_PID = 0x10;

uint32_t load_be32(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The long form's section_number and last_section_number.
int section_number(const uint8_t *section) {
    return section[6];
}
int last_section_number(const uint8_t *section) {
    return section[7];
}

// Calls take(stream_type, elementary_PID, descriptors, their length) for each
// entry of a whole PMT section of `length` bytes, up to an entry that would
// run past the CRC_32.
template <typename Take> void pmt_streams(const uint8_t *section, int length, Take &&take) {
    const int end = length - PSI_CRC_SIZE;
    int at = 12 + pmt_program_info_length(section);
    while (at + 5 <= end) {
        const uint8_t *entry = section + at;
        const int info_length = (entry[3] & 0x0F) << 8 | entry[4];
        if (at + 5 + info_length > end)
            return;
        take(entry[0], (entry[1] & 0x1F) << 8 | entry[2], entry + 5, info_length);
        at += 5 + info_length;
    }
}

// stream_type values of video (MPEG-1/2, MPEG-4 Visual, AVC and its SVC and
// MVC layers, HEVC, VVC, AVS, VC-1) and audio (MPEG-1/2, AAC in ADTS and
// LATM, MPEG-4 audio, MPEG-H, AC-3 and E-AC-3 as ATSC carries them).
constexpr uint8_t AUDIO_VIDEO_TYPES[] = {0x01, 0x02, 0x10, 0x1B, 0x1F, 0x20, 0x24, 0x25, 0x33, 0x42,
                                         0xEA, 0x03, 0x04, 0x0F, 0x11, 0x1C, 0x2D, 0x81, 0x87};
constexpr uint8_t STREAM_TYPE_PRIVATE_PES = 0x06;

// Whether a PMT entry is audio or video, whose PTS come at least every
// 700 ms: by its stream_type, or for PES private data by a descriptor of an
// audio coding (EN 300 468: AC-3, enhanced AC-3, DTS, AAC). Subtitles,
// teletext and data have no such rhythm and are not watched.
bool audio_or_video(int stream_type, const uint8_t *descriptors, int length) {
    for (const uint8_t type : AUDIO_VIDEO_TYPES)
        if (stream_type == type)
            return true;
    if (stream_type != STREAM_TYPE_PRIVATE_PES)
        return false;
    for (int at = 0; at + 2 <= length; at += 2 + descriptors[at + 1]) {
        const int tag = descriptors[at];
        if (tag == 0x6A || tag == 0x7A || tag == 0x7B || tag == 0x7C)
            return true;
    }
    return false;
}

} // namespace

TsHealth::TsHealth(const TsHealthLimits &limits) : limits_(limits) {
    assemblers_[SLOT_PAT].lend(buffers_[0].data(), SECTION_BUFFER);
    for (int m = 0; m < MAX_PMT_PIDS; ++m)
        assemblers_[SLOT_FIRST_PMT + m].lend(buffers_[1 + m].data(), SECTION_BUFFER);
    pids_[TS_PID_PAT].slot = SLOT_PAT;
    pids_[TS_PID_CAT].slot = SLOT_CAT;
    pids_[PID_NIT].slot = SLOT_NIT;
    pids_[PID_SDT_BAT].slot = SLOT_SDT_BAT;
    pids_[PID_EIT].slot = SLOT_EIT;
    pids_[PID_TDT_TOT].slot = SLOT_TDT_TOT;
}

void TsHealth::section_starts(uint8_t table_id) {
    if (section_pid_ == TS_PID_PAT && table_id != TABLE_ID_PAT)
        count(TsIndicator::pat_error, section_pid_, now_);
    else if (section_pid_ == TS_PID_CAT && table_id != TABLE_ID_CAT)
        count(TsIndicator::cat_error, section_pid_, now_);
}

void TsHealth::section_ends(const Section &section) {
    if (section.crc == SectionCrc::bad) {
        count(TsIndicator::crc_error, section_pid_, now_);
        return;
    }
    if (section.crc != SectionCrc::good)
        return;
    if (section_pid_ == TS_PID_PAT && section.table_id == TABLE_ID_PAT) {
        refresh(pat_, now_, limits_.pat_ns, TsIndicator::pat_error, TS_PID_PAT);
        if (section.bytes != nullptr)
            apply_pat(section.bytes, section.length);
    } else if (section_pid_ == TS_PID_CAT && section.table_id == TABLE_ID_CAT) {
        cat_seen_ = true;
    } else if (is_pmt_slot(section_slot_) && section.table_id == TABLE_ID_PMT) {
        const int pmt = section_slot_ - SLOT_FIRST_PMT;
        refresh(pmts_[pmt].gap, now_, limits_.pmt_ns, TsIndicator::pmt_error, section_pid_);
        if (section.bytes != nullptr)
            apply_pmt(pmt, section.bytes, section.length);
    }
}

// A PAT section that is new (its CRC_32 differs from the last one of its
// number): its programs are listed, and those it no longer lists go, with
// those of sections past its last_section_number.
void TsHealth::apply_pat(const uint8_t *section, int length) {
    if (length < PSI_LONG_HEADER + PSI_CRC_SIZE || !psi_current_next(section))
        return;
    const int number = section_number(section);
    const int last = last_section_number(section);
    const uint32_t crc = load_be32(section + length - PSI_CRC_SIZE);
    if (pat_applied_[number] && pat_crc_[number] == crc)
        return;
    pat_applied_[number] = true;
    pat_crc_[number] = crc;
    for (int later = last + 1; later < 256; ++later)
        pat_applied_[later] = false;
    std::array<bool, MAX_PROGRAMS> listed{};
    for (int i = 0; i < pat_entry_count(section); ++i) {
        const int program = pat_program_number(section, i);
        if (program == 0) {
            set_network_pid(pat_pid(section, i));
            continue;
        }
        const int index = list_program(program, pat_pid(section, i), number);
        if (index >= 0)
            listed[index] = true;
    }
    for (int i = 0; i < MAX_PROGRAMS; ++i) {
        const Program &program = programs_[i];
        if (program.number >= 0 && !listed[i] &&
            (program.pat_section == number || program.pat_section > last))
            release_program(i);
    }
    settle_watches();
}

// Returns the program's index, or -1 when it is not watched (a PMT PID that
// cannot be one, or the tables are full).
int TsHealth::list_program(int number, int pmt_pid, int pat_section) {
    if (pmt_pid < FIRST_FREE_PID || pmt_pid == TS_PID_NULL)
        return -1;
    int index = -1;
    for (int i = 0; i < MAX_PROGRAMS && index < 0; ++i)
        if (programs_[i].number == number)
            index = i;
    if (index >= 0) {
        if (pmts_[programs_[index].pmt].pid == pmt_pid) {
            programs_[index].pat_section = pat_section;
            return index;
        }
        release_program(index);
    }
    for (int i = 0; i < MAX_PROGRAMS && index < 0; ++i)
        if (programs_[i].number < 0)
            index = i;
    if (index < 0)
        return -1;
    const int slot = pids_[pmt_pid].slot;
    int pmt = is_pmt_slot(slot) ? slot - SLOT_FIRST_PMT : -1;
    if (pmt < 0 && slot != 0)
        return -1;
    for (int m = 0; m < MAX_PMT_PIDS && pmt < 0; ++m)
        if (pmts_[m].pid < 0)
            pmt = m;
    if (pmt < 0)
        return -1;
    if (pmts_[pmt].pid < 0) {
        pmts_[pmt] = PmtPid{pmt_pid, 0, Gap{now_, false}};
        pmt_end_ = std::max(pmt_end_, pmt + 1);
        attach_slot(pmt_pid, SLOT_FIRST_PMT + pmt);
    }
    ++pmts_[pmt].programs;
    programs_[index] = Program{number, pmt, pat_section, false, 0};
    return index;
}

void TsHealth::release_program(int index) {
    Program &program = programs_[index];
    if (program.applied)
        --programs_applied_;
    const uint64_t keep = ~(uint64_t{1} << index);
    for (int i = 1; i < watch_end_; ++i) {
        watches_[i].streams &= keep;
        watches_[i].pcr_of &= keep;
        watches_[i].audio_video &= keep;
    }
    PmtPid &pmt = pmts_[program.pmt];
    if (--pmt.programs == 0) {
        close(pmt.gap, TsIndicator::pmt_error, now_);
        pids_[pmt.pid].slot = 0;
        pmt.pid = -1;
    }
    program = Program{};
}

void TsHealth::set_network_pid(int pid) {
    if (pid == network_pid_)
        return;
    if (network_pid_ >= 0)
        pids_[network_pid_].slot = 0;
    network_pid_ = -1;
    if (pid < FIRST_FREE_PID || pid == TS_PID_NULL || pids_[pid].slot != 0)
        return;
    network_pid_ = pid;
    attach_slot(pid, SLOT_NETWORK);
}

void TsHealth::attach_slot(int pid, int slot) {
    pids_[pid].slot = static_cast<uint8_t>(slot);
    assemblers_[slot].drop();
}

// A new PMT section (its CRC_32 differs from the program's last): the PIDs
// it lists replace those it listed before.
void TsHealth::apply_pmt(int pmt, const uint8_t *section, int length) {
    if (length < PSI_LONG_HEADER + 4 + PSI_CRC_SIZE || !psi_current_next(section))
        return;
    const int number = psi_table_id_extension(section);
    int index = -1;
    for (int i = 0; i < MAX_PROGRAMS && index < 0; ++i)
        if (programs_[i].number == number && programs_[i].pmt == pmt)
            index = i;
    if (index < 0)
        return;
    Program &program = programs_[index];
    const uint32_t crc = load_be32(section + length - PSI_CRC_SIZE);
    if (program.applied && program.applied_crc == crc)
        return;
    if (!program.applied)
        ++programs_applied_;
    program.applied = true;
    program.applied_crc = crc;
    const uint64_t bit = uint64_t{1} << index;
    for (int i = 1; i < watch_end_; ++i) {
        watches_[i].streams &= ~bit;
        watches_[i].pcr_of &= ~bit;
        watches_[i].audio_video &= ~bit;
    }
    const int pcr_pid = pmt_pcr_pid(section);
    if (pcr_pid != TS_PID_NULL)
        if (Watch *watch = watch_of(pcr_pid, true))
            watch->pcr_of |= bit;
    pmt_streams(section, length,
                [&](int stream_type, int pid, const uint8_t *descriptors, int info_length) {
                    Watch *watch = pid != TS_PID_NULL ? watch_of(pid, true) : nullptr;
                    if (watch == nullptr)
                        return;
                    watch->streams |= bit;
                    if (audio_or_video(stream_type, descriptors, info_length))
                        watch->audio_video |= bit;
                });
    settle_watches();
}

// The watch of `pid`, made when it has none; nullptr when the table is full.
// A PID that a PMT lists may take the place of one that only carried PCRs.
TsHealth::Watch *TsHealth::watch_of(int pid, bool listing) {
    if (pids_[pid].watch != 0)
        return &watches_[pids_[pid].watch];
    if (watches_in_use_ == MAX_WATCHES && !listing)
        return nullptr;
    int index = 0;
    for (int i = 1; i <= MAX_WATCHES && index == 0; ++i)
        if (watches_[i].pid < 0)
            index = i;
    for (int i = 1; i <= MAX_WATCHES && index == 0 && listing; ++i) {
        Watch &other = watches_[i];
        if ((other.streams | other.pcr_of) == 0) {
            close(other.pcr, TsIndicator::pcr_repetition_error, now_);
            pids_[other.pid].watch = 0;
            index = i;
        }
    }
    if (index == 0)
        return nullptr;
    if (watches_[index].pid < 0)
        ++watches_in_use_;
    Watch &watch = watches_[index];
    watch = Watch{};
    watch.pid = pid;
    watch.present.last_ns = now_;
    pids_[pid].watch = static_cast<uint16_t>(index);
    watch_end_ = std::max(watch_end_, index + 1);
    return &watch;
}

// After the programs changed: gaps of what is no longer watched close, and
// watches that hold nothing go.
void TsHealth::settle_watches() {
    int end = 1;
    for (int i = 1; i < watch_end_; ++i) {
        Watch &watch = watches_[i];
        if (watch.pid < 0)
            continue;
        const bool listed = (watch.streams | watch.pcr_of) != 0;
        if (!listed)
            close(watch.present, TsIndicator::pid_error, now_);
        if (!pcr_watched(watch))
            close(watch.pcr, TsIndicator::pcr_repetition_error, now_);
        if (watch.audio_video == 0) {
            close(watch.pts, TsIndicator::pts_error, now_);
            watch.pts_seen = false;
        }
        if (!listed && !watch.pcr_carrier) {
            pids_[watch.pid].watch = 0;
            watch.pid = -1;
            --watches_in_use_;
            continue;
        }
        end = i + 1;
    }
    watch_end_ = end;
}

// PCRs are watched on the PCR PIDs that PMTs name, or, in a stream without
// any PMT yet, on every PID that carries them.
bool TsHealth::pcr_watched(const Watch &watch) const {
    return watch.pcr_of != 0 || programs_applied_ == 0;
}
