// Stream health: the ETSI TR 101 290 priority 1 and 2 indicators (PCR
// accuracy aside) of a transport stream, counted from its packets and the
// time each arrived. Pure: packets and times in, counters and events out; no
// clock, no I/O, and no allocation after construction (the PID table is
// fixed, sections are bounded), so any input costs the same memory.
//
// The stream time is the arrival time the owner gives with each run of
// packets (take), or for a file the packet's position at the stream's rate
// (take_file): the rate measured between the PCRs of the first PID that
// carries them, kept across a step outside 0 to 100 ms.
#pragma once

#include "ts_health_counters.h"
#include "ts_health_sections.h"
#include "ts_packet.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The limits that TR 101 290 leaves to the user, in nanoseconds of stream time.
struct TsHealthLimits {
    int64_t pat_ns = 500000000;          // PAT sections at least this often
    int64_t pmt_ns = 500000000;          // PMT sections on each PMT PID
    int64_t pid_ns = 5000000000;         // a PID a PMT lists, present
    int64_t pcr_interval_ns = 100000000; // PCRs of a PCR PID
    int64_t pts_ns = 700000000;          // PTS of an audio or video stream
    int64_t quiet_ns = 1000000000;       // an indicator this long quiet has ended
};

class TsHealth final {
  public:
    explicit TsHealth(const TsHealthLimits &limits = {});
    TsHealth(const TsHealth &) = delete;
    TsHealth &operator=(const TsHealth &) = delete;

    // A run of whole packets of `packet_size` (188 or 204) bytes that arrived
    // at `arrival_ns` (a datagram, a device write); bytes after the last
    // whole packet are not looked at. Returns the packets taken.
    size_t take(const uint8_t *bytes, size_t length, int packet_size, int64_t arrival_ns);
    // The same for a file read in order: each packet's time is its position.
    size_t take_file(const uint8_t *bytes, size_t length, int packet_size);
    // Time passes with no packets (arrival time; a file has none between its
    // packets): what is overdue counts, and quiet indicators end.
    void tick(int64_t now_ns);

    const TsHealthCounters &counters() const { return counters_; }
    int64_t stream_time_ns() const { return now_; }
    // The oldest first occurrence or end not yet taken; false when none is
    // waiting. Only the latest 64 are kept.
    bool next_event(TsHealthEvent &event);

  private:
    // A watched interval: the last time something was seen, and whether the
    // gap since has already been counted.
    struct Gap {
        int64_t last_ns = 0;
        bool late = false;
    };
    // PidState::flags
    static constexpr uint8_t HAS_CC = 1;   // the next packet with payload has a counter to follow
    static constexpr uint8_t REPEATED = 2; // the last packet with payload was a repeat
    // No byte of a packet's header: nothing is expected.
    static constexpr uint16_t NO_CONTROL = 0x100;
    struct PidState {
        uint32_t fingerprint = 0; // of the last packet with payload
        uint16_t watch = 0;       // index into watches_, 0 when none
        // The last header byte (scrambling, adaptation_field_control, counter)
        // of a clear packet with payload only that would follow the last one.
        uint16_t expected = NO_CONTROL;
        uint8_t cc = 0;
        uint8_t flags = 0;
        uint8_t slot = 0; // its section assembler, 0 when none
    };
    // A PID that PMTs list (elementary stream, PCR PID) or that carries PCRs.
    // Bit n of a mask: program n lists it so.
    struct Watch {
        int pid = -1;
        uint64_t streams = 0;
        uint64_t pcr_of = 0;
        uint64_t audio_video = 0;
        bool pcr_carrier = false;
        bool pts_seen = false;
        int64_t last_pcr = 0;
        Gap present, pcr, pts;
    };
    struct Program {
        int number = -1; // program_number, -1 for a free entry
        int pmt = -1;    // index into pmts_
        int pat_section = 0;
        bool applied = false;
        uint32_t applied_crc = 0;
    };
    struct PmtPid {
        int pid = -1;
        int programs = 0;
        Gap gap;
    };
    struct Indicator {
        bool active = false;
        int open_gaps = 0;
        int64_t activity_ns = 0;
    };
    struct FileClock {
        int reference_pid = -1;
        bool anchored = false;
        int64_t anchor_pcr = 0;
        int64_t anchor_ns = 0;
        uint64_t position = 0;
        uint64_t since_anchor = 0;  // packets
        uint64_t packet_q16 = 0;    // one packet's duration, ns x 65536
        int64_t span_ns = 0;        // between the last two PCRs that gave the rate
        int64_t due_ns = INT64_MAX; // when the next PCR is due at that span
    };
    enum class Continuity : uint8_t { counted, repeat, extra_repeat, broken };

    static constexpr int MAX_PROGRAMS = 64;
    static constexpr int MAX_PMT_PIDS = 64;
    static constexpr int MAX_WATCHES = 256;
    static constexpr int SECTION_BUFFER = 1024; // the most a PAT or PMT section may be
    static constexpr int SLOT_FIRST_PMT = 8;
    static constexpr int SLOT_COUNT = SLOT_FIRST_PMT + MAX_PMT_PIDS;
    static constexpr int EVENT_CAPACITY = 64;

    template <bool File>
    size_t run(const uint8_t *bytes, size_t length, int packet_size, int64_t arrival_ns);
    void begin(int64_t now);
    int64_t file_time(const uint8_t *packet, int packet_size);
    int64_t file_pcr(const uint8_t *packet, int64_t now, int64_t kept_rate_ns);
    void analyse(const uint8_t *packet, int64_t now);
    void analyse_fully(const uint8_t *packet, int pid, PidState &state, int64_t now);
    void payload(const uint8_t *packet, int pid, PidState &state, int64_t now);
    void sync_bad(int64_t now);
    void sync_good(int64_t now);
    Continuity continuity(const uint8_t *packet, PidState &state);
    static void follow(PidState &state, int cc, uint32_t print) {
        state.cc = static_cast<uint8_t>(cc);
        state.fingerprint = print;
        state.flags = HAS_CC;
        state.expected = static_cast<uint16_t>(0x10 | ((cc + 1) & 0x0F));
    }
    void scrambled(int pid, const PidState &state, int64_t now);
    void pcr(const uint8_t *packet, int pid, PidState &state, int64_t now);
    void pts(const uint8_t *packet, int pid, Watch &watch, int64_t now);
    void present_again(Watch &watch, int pid, int64_t now);

    void count(TsIndicator indicator, int pid, int64_t now);
    void refresh(Gap &gap, int64_t now, int64_t limit, TsIndicator indicator, int pid,
                 bool watched = true);
    void overdue(Gap &gap, int64_t now, int64_t limit, TsIndicator indicator, int pid);
    void close(Gap &gap, TsIndicator indicator, int64_t now);
    void sweep(int64_t now);
    void close_window(int64_t now);
    void push_event(TsIndicator indicator, bool begins, int pid, int64_t now);

    // Sections and the programs they describe (ts_health_programs.cpp).
    class Sections final : public SectionSink {
      public:
        explicit Sections(TsHealth &health) : health_(health) {}
        void section_starts(uint8_t table_id) override { health_.section_starts(table_id); }
        void section_ends(const Section &section) override { health_.section_ends(section); }

      private:
        TsHealth &health_;
    };
    void section_starts(uint8_t table_id);
    void section_ends(const Section &section);
    void apply_pat(const uint8_t *section, int length);
    int list_program(int number, int pmt_pid, int pat_section);
    void release_program(int index);
    void apply_pmt(int pmt, const uint8_t *section, int length);
    void set_network_pid(int pid);
    void attach_slot(int pid, int slot);
    Watch *watch_of(int pid, bool listing);
    void settle_watches();
    bool pcr_watched(const Watch &watch) const;
    bool is_pmt_slot(int slot) const { return slot >= SLOT_FIRST_PMT; }

    TsHealthLimits limits_;
    TsHealthCounters counters_;
    std::array<PidState, TS_PID_COUNT> pids_{};
    std::array<uint32_t, TS_PID_COUNT> window_packets_{}; // each PID's count at the window's start
    std::array<uint16_t, TS_PID_COUNT> seen_{};           // the PIDs that have had packets
    int seen_count_ = 0;
    int64_t now_ = 0;
    bool started_ = false;
    int64_t next_sweep_ns_ = 0;
    int64_t window_start_ns_ = 0;
    uint64_t window_total_ = 0;
    uint64_t total_packets_ = 0;
    FileClock file_;

    int bad_run_ = 0;
    int good_run_ = 0;
    bool sync_lost_ = false;
    bool sync_unsettled_ = false; // a bad sync byte lately, or lost

    // Where the section being told about came from.
    int section_pid_ = 0;
    int section_slot_ = 0;
    Sections sections_{*this};
    std::array<SectionAssembler, SLOT_COUNT> assemblers_{};
    std::array<std::array<uint8_t, SECTION_BUFFER>, 1 + MAX_PMT_PIDS> buffers_{};
    Gap pat_;
    std::array<uint32_t, 256> pat_crc_{};
    std::array<bool, 256> pat_applied_{};
    bool cat_seen_ = false;
    int network_pid_ = -1;
    int programs_applied_ = 0;
    std::array<Program, MAX_PROGRAMS> programs_{};
    std::array<PmtPid, MAX_PMT_PIDS> pmts_{};
    int pmt_end_ = 0;                              // one past the last entry used
    std::array<Watch, MAX_WATCHES + 1> watches_{}; // [0] unused: 0 means none
    int watch_end_ = 1;                            // one past the last entry in use
    int watches_in_use_ = 0;

    std::array<Indicator, TS_INDICATOR_COUNT> indicators_{};
    std::array<TsHealthEvent, EVENT_CAPACITY> events_{};
    int event_first_ = 0;
    int event_count_ = 0;
};
