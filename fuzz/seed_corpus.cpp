// seed_corpus DIR: writes the seed inputs of every fuzz target under DIR/NAME/,
// made from our own test stream generator.
#include "fec_generator.h"
#include "frame_sender.h"
#include "playback.h"
#include "streamer_io.h"
#include "streamer_settings.h"
#include "ts_generator.h"
#include "ts_packet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void write_seed(const std::filesystem::path &dir, const std::string &name, const Bytes &data) {
    // Creates missing parent directories and accepts existing ones. Opening with "wb" truncates,
    // so a second run into the same DIR replaces seeds of the same name.
    std::filesystem::create_directories(dir);
    FILE *file = fopen((dir / name).c_str(), "wb");
    if (file == nullptr)
        return;
    fwrite(data.data(), 1, data.size(), file);
    fclose(file);
}

Bytes text(const std::string &s) {
    // Copies the characters with no terminator. The fault_list target discards any input that
    // contains a NUL, so adding one would make those seeds useless.
    return Bytes(s.begin(), s.end());
}

// Words separated by NUL bytes, as the option targets split their input.
Bytes command_line(std::initializer_list<const char *> words) {
    // {"-s", "5004"} becomes seven bytes, with one NUL between the words and none after the last:
    // a trailing NUL would give nul_separated an extra empty word.
    Bytes out;
    for (const char *word : words) {
        if (!out.empty())
            out.push_back(0);
        out.insert(out.end(), word, word + strlen(word));
    }
    return out;
}

void append_piece(Bytes &out, const Bytes &piece) {
    // The inverse of fuzzing::length_prefixed: the length goes first, high byte first. A 1328-byte
    // datagram starts with 0x05 0x30. Pieces must stay below 65536 bytes, since higher length bits
    // are dropped and the reader would then take payload bytes for the next length.
    out.push_back(static_cast<uint8_t>(piece.size() >> 8));
    out.push_back(static_cast<uint8_t>(piece.size()));
    out.insert(out.end(), piece.begin(), piece.end());
}

Bytes rtp(uint16_t sequence, const Bytes &stream, size_t at, size_t packets, uint8_t first = 0x80) {
    // A 12-byte RTP header: payload type 33 without the marker, a big-endian sequence number,
    // timestamp 0 and SSRC 0x12345678. `first` replaces only the first byte; no header words are
    // added for the flags it sets.
    Bytes packet = {first,
                    33,
                    static_cast<uint8_t>(sequence >> 8),
                    static_cast<uint8_t>(sequence),
                    0,
                    0,
                    0,
                    0,
                    0x12,
                    0x34,
                    0x56,
                    0x78};
    // The caller must make sure that at + packets * 188 lies within the stream; nothing here
    // checks it.
    packet.insert(packet.end(), stream.begin() + static_cast<long>(at),
                  stream.begin() + static_cast<long>(at + packets * 188));
    return packet;
}

// RTP frames of 7 packets in the given sequence order.
Bytes rtp_run(const std::vector<int> &order, uint8_t first = 0x80) {
    TsGeneratorConfig config;
    // The stream has one block of 7 packets for each entry in order.
    config.packet_count = 7 * order.size();
    const Bytes stream = generate_ts(config);
    Bytes out;
    // The block follows the position, not the sequence number, so a repeated number carries a
    // different stretch of the stream. In {10, 11, 13, 12, 12, 20} the two 12s take blocks 3 and
    // 4.
    for (size_t i = 0; i < order.size(); ++i)
        append_piece(out, rtp(static_cast<uint16_t>(order[i]), stream, i * 7 * 188, 7, first));
    return out;
}

// Collects what tsstreamer's frame path sends, tagged for the FEC repair
// target: 0 media, 1 column FEC, 2 row FEC.
class RecordingIo final : public StreamerIo {
  public:
    int send_datagram(int socket, const iovec *pieces, int count) override {
        // The socket number serves as the tag, which works because fec_stream numbers its sockets
        // 0, 1 and 2. The fec_repair target reads the source from the low two bits and a clock
        // step from the upper six, so these tags leave its clock standing still.
        Bytes datagram = {static_cast<uint8_t>(socket)};
        // Joins the pieces into one datagram, as a gathering send would put them on the wire.
        for (int i = 0; i < count; ++i) {
            const auto *bytes = static_cast<const uint8_t *>(pieces[i].iov_base);
            datagram.insert(datagram.end(), bytes, bytes + pieces[i].iov_len);
        }
        datagrams.push_back(datagram);
        return 0;
    }
    // The clock stands still and sleeping returns at once, so a whole file plays without waiting.
    int64_t monotonic_ns() override { return 0; }
    int sleep_until(int64_t) override { return 0; }
    void sleep_seconds(unsigned) override {}
    // A fixed sequence started from 7 instead of real randomness, so each run of the tool drops
    // the same frames and writes the same seeds. The mask keeps the result between 0 and
    // 0x7FFFFFFF.
    long draw_random() override { return random_ = (random_ * 1103515245 + 12345) & 0x7FFFFFFF; }
    uint32_t wall_clock_seconds() override { return 1700000000; }
    unsigned interface_index(const char *) override { return 1; }
    int send_on_interface(int, const char *, bool, bool) override { return 0; }
    std::vector<Bytes> datagrams;

  private:
    long random_ = 7;
};

// A streamed file with FEC, `drop_percent` of the media frames dropped.
Bytes fec_stream(int columns, int rows, int skew, double drop_percent) {
    TsGeneratorConfig config;
    // Enough packets for two full FEC matrices at 7 packets a frame: 10 columns by 5 rows give 100
    // frames, or 700 packets.
    config.packet_count = 7 * 2 * static_cast<size_t>(columns * rows);
    const Bytes file = generate_ts(config);
    StreamerSettings settings;
    settings.fec_columns = columns;
    settings.fec_rows = rows;
    settings.fec_skew = skew;
    settings.drop_threshold = drop_threshold_from_percent(drop_percent);
    // RecordingIo turns these numbers into the tag bytes, so they must stay equal to the source
    // codes of the fec_repair target. They are never used as real descriptors.
    settings.media_socket = 0;
    settings.column_fec_socket = 1;
    settings.row_fec_socket = 2;
    // Shared by all calls of this function, so it has to be initialised again before each
    // playback, or one matrix shape would start from the state the last one left.
    static FecState fec;
    init_fec_state(fec, skew, 1700000000);
    RecordingIo io;
    FrameAssembler assembler;
    // fmemopen takes a non-const pointer, but a stream opened for reading does not write through
    // it. The buffer has to outlive the stream, which is closed before this function returns.
    FILE *in = fmemopen(const_cast<uint8_t *>(file.data()), file.size(), "rb");
    play_file(FramePath{settings, assembler, &fec, io}, in, 1000);
    fclose(in);
    Bytes out;
    for (const Bytes &datagram : io.datagrams)
        append_piece(out, datagram);
    return out;
}

// The stream-health target: a mode byte, then for arrivals runs of 7 packets
// 10 ms apart, for a file the stream itself.
Bytes health_seed(uint8_t mode, const Bytes &stream, size_t packet_size) {
    Bytes out = {mode};
    // Bit 1 of the mode selects the file form, which has no run headers.
    if ((mode & 2) != 0) {
        out.insert(out.end(), stream.begin(), stream.end());
        return out;
    }
    const size_t run = 7 * packet_size;
    for (size_t at = 0; at < stream.size(); at += run) {
        // The last run may be shorter: 50 packets give seven runs of 7 and one of 1. The stream
        // must be whole packets, because the count byte rounds down and leftover bytes would be
        // taken for the next run's header.
        const size_t length = std::min(run, stream.size() - at);
        out.push_back(10);
        out.push_back(static_cast<uint8_t>(length / packet_size));
        out.insert(out.end(), stream.begin() + static_cast<long>(at),
                   stream.begin() + static_cast<long>(at + length));
    }
    return out;
}

void write_health_seeds(const std::filesystem::path &dir) {
    for (const size_t packet_size : {size_t{188}, size_t{204}}) {
        PacedTsConfig paced;
        paced.seconds = 0.2;
        paced.rate_mbps = 0.5;
        paced.packet_size = packet_size;
        const Bytes stream = generate_paced_ts(paced);
        // Bit 0 of the mode byte tells the target the packet size, so it has to agree with the
        // stream generated above.
        const uint8_t size_bit = packet_size == 204 ? 1 : 0;
        const std::string suffix = std::to_string(packet_size);
        write_seed(dir, "arrivals" + suffix, health_seed(0x08 | size_bit, stream, packet_size));
        // 0x0A contains bit 1, so health_seed writes the plain stream here; the modes of the other
        // two seeds lack it and get runs.
        write_seed(dir, "file" + suffix, health_seed(0x0A | size_bit, stream, packet_size));
        write_seed(dir, "short_limits" + suffix, health_seed(0x0C | size_bit, stream, packet_size));
    }
    PacedTsConfig wrapping;
    wrapping.seconds = 0.2;
    wrapping.rate_mbps = 0.5;
    // PCR ticks run at 27 MHz, so 2,700,000 of them are 100 ms and the counter wraps halfway
    // through the 0.2 seconds. At 0.5 Mbit/s the stream has about 66 packets, which puts the
    // discontinuity at packet 40 after the wrap.
    wrapping.pcr_start = TSGEN_PCR_WRAP - 2700000;
    wrapping.discontinuity_packet = 40;
    write_seed(dir, "pcr_wrap_and_jump", health_seed(0x0A, generate_paced_ts(wrapping), 188));
    TsGeneratorConfig mixed;
    mixed.packet_count = 50;
    write_seed(dir, "mixed", health_seed(0x00, generate_ts(mixed), 188));
}

} // namespace

// The PCR clock's input: settings, the frame of the change, the first file's
// length, the first file, the file it becomes.
Bytes pcr_clock_input(uint8_t settings, uint8_t change_after, const Bytes &first,
                      const Bytes &then) {
    // Three length bytes allow a first file of up to 16,777,215 bytes. The second file needs no
    // length, as it takes all that remains.
    Bytes out = {settings, change_after, static_cast<uint8_t>(first.size() >> 16),
                 static_cast<uint8_t>(first.size() >> 8), static_cast<uint8_t>(first.size())};
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), then.begin(), then.end());
    return out;
}

void write_pcr_clock_seeds(const std::filesystem::path &dir) {
    PacedTsConfig config;
    config.seconds = 0.1;
    config.psi = false;
    const Bytes paced = generate_paced_ts(config);
    Bytes overwritten = paced;
    // Breaks the sync byte of the first packet only; the length and everything after it stay the
    // same.
    overwritten[0] = 0;
    // A PCR on every packet, one tick after the one before.
    Bytes one_tick(188 * 50, 0xFF);
    for (size_t i = 0; i < 50; ++i) {
        uint8_t *packet = &one_tick[i * 188];
        ts_set_header(packet, 0x100, TS_AFC_ADAPTATION, 0);
        // The adaptation field fills the packet, leaving no payload. The 0xFF the buffer was
        // filled with then serves as stuffing behind the PCR.
        packet[4] = TS_MAX_ADAPTATION_LENGTH;
        // The flag that says a PCR is present; without it the PCR written next would not be read
        // as one.
        packet[5] = 0x10;
        ts_set_pcr(packet, 1000 + static_cast<int64_t>(i));
    }
    // In the settings byte bit 0 loops the file and bits 2-3 index the target's ceilings. 0x04 and
    // 0x05 pick 3 Mbit/s, 0x09 picks 40 Mbit/s and 0x0D picks 1 Gbit/s. Bit 1 stays clear because
    // these streams have 188-byte packets.
    write_seed(dir, "once", pcr_clock_input(0x04, 0, paced, {}));
    write_seed(dir, "looped", pcr_clock_input(0x05, 0, paced, {}));
    // The file is cut to nothing just before frame 20, while the clock is still looping over it.
    write_seed(dir, "emptied", pcr_clock_input(0x05, 20, paced, {}));
    write_seed(dir, "overwritten", pcr_clock_input(0x05, 20, paced, overwritten));
    write_seed(dir, "one_tick", pcr_clock_input(0x0D, 0, one_tick, {}));
    // Changes the shared settings only after `paced` was generated, so the seeds above keep their
    // constant rate.
    config.max_rate_mbps = 8.0;
    config.swing_seconds = 0.05;
    write_seed(dir, "variable", pcr_clock_input(0x09, 0, generate_paced_ts(config), {}));
}

// The path merger: the window in milliseconds, then five-byte operations
// (flags, sequence number, clock step in microseconds).
struct MergeOperation {
    // Bit 0 is the path, bits 1-2 the kind of operation.
    uint8_t flags;
    // For a small step only the high byte counts, as a signed number: 0x0100 is one forward.
    // Expiries and new sources ignore it.
    uint16_t sequence;
    // Added to the clock before the operation runs; one operation can advance it by at most 65,535
    // microseconds.
    uint16_t step_us;
};

Bytes merge_input(uint8_t skew_ms, const std::vector<MergeOperation> &operations) {
    Bytes out = {skew_ms};
    // The byte order has to match what the path_merger target reads: flags, then both numbers with
    // the high byte first.
    for (const MergeOperation &op : operations)
        out.insert(out.end(),
                   {op.flags, static_cast<uint8_t>(op.sequence >> 8),
                    static_cast<uint8_t>(op.sequence), static_cast<uint8_t>(op.step_us >> 8),
                    static_cast<uint8_t>(op.step_us)});
    return out;
}

void write_path_merger_seeds(const std::filesystem::path &dir) {
    // The kinds are already shifted to bits 1-2, which leaves bit 0 free for the path: COPY | 1 is
    // a copy on the second path.
    constexpr uint8_t COPY = 0, STEP = 2, EXPIRE = 4, NEW_SOURCE = 6;
    // Both paths, the second 3 ms behind and losing every seventh number,
    // the first losing every eleventh; the clock at 2,000 copies a second.
    std::vector<MergeOperation> both;
    for (uint16_t i = 0; i < 400; ++i) {
        // Wraps to 0 at i = 236, so the run crosses the end of the 16-bit numbers while both paths
        // are active.
        const auto sequence = static_cast<uint16_t>(65300 + i);
        if (i % 11 != 5)
            both.push_back({COPY, sequence, 250});
        // Six numbers behind, at two copies of 250 microseconds each per round, makes the 3 ms.
        // The losses meet at every 77th number, first at index 49 (49 % 11 is 5 and 49 % 7 is 0),
        // so some numbers never arrive on either path and must count as lost.
        if (i >= 6 && (i - 6) % 7 != 0)
            both.push_back({COPY | 1, static_cast<uint16_t>(sequence - 6), 250});
        if (i % 50 == 0)
            both.push_back({EXPIRE, 0, 0});
    }
    write_seed(dir, "both_paths_across_the_wrap", merge_input(50, both));
    std::vector<MergeOperation> hostile;
    for (uint16_t i = 0; i < 300; ++i) {
        hostile.push_back({COPY, static_cast<uint16_t>(1000 + i), 500});
        hostile.push_back({COPY | 1, static_cast<uint16_t>(1000 + i), 100});
        // The strays leave the running number by different distances: 6000 is 4,900 ahead of 1100,
        // 21150 is 20,000 ahead of 1150, and 900 is 300 behind 1200. Both paths then carry on with
        // the old numbering.
        if (i == 100)
            hostile.push_back({COPY | 1, 6000, 10});
        if (i == 150)
            hostile.push_back({COPY | 1, 21150, 10});
        if (i == 200)
            hostile.push_back({COPY, 900, 10});
        if (i % 20 == 0)
            hostile.push_back({EXPIRE, 0, 0});
    }
    write_seed(dir, "stray_copies", merge_input(50, hostile));
    // Number 101 is missing, so the merge meets a gap before the first jump.
    std::vector<MergeOperation> restarts = {{COPY, 100, 500}, {COPY, 102, 500}};
    for (const uint16_t jump : {30000, 31000, 500})
        for (uint16_t i = 0; i < 20; ++i)
            restarts.push_back({i == 0 ? COPY : STEP, i == 0 ? jump : uint16_t{0x0100}, 500});
    restarts.push_back({NEW_SOURCE, 0, 0});
    restarts.push_back({COPY | 1, 7, 500});
    // Moves the clock 60 ms on, past the 20 ms window, so a copy still held would be due by now.
    restarts.push_back({EXPIRE, 0, 60000});
    write_seed(dir, "jumps_and_a_new_source", merge_input(20, restarts));
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "Usage: %s DIR\n", argv[0]);
        return 1;
    }
    const std::filesystem::path root = argv[1];
    // Both targets get the same five seeds.
    for (const char *target : {"rtp_receiver", "driver_receive"}) {
        write_seed(root / target, "in_order", rtp_run({10, 11, 12, 13, 14}));
        // Number 12 comes late and then again, and 20 leaves a gap of seven.
        write_seed(root / target, "gap_and_repeat", rtp_run({10, 11, 13, 12, 12, 20}));
        write_seed(root / target, "wrap", rtp_run({65534, 65535, 0, 1}));
        // 0x93 is version 2 with the extension bit and three CSRC entries. rtp adds no such words,
        // so a parser takes the 12 CSRC bytes and the extension header from the transport stream
        // bytes.
        write_seed(root / target, "csrc_and_extension", rtp_run({1, 2}, 0x93));
        Bytes odd;
        // Sizes around the limits: nothing, one byte, one byte short of the 12-byte header, and
        // more than the 1392 bytes the rtp_receiver target passes on.
        append_piece(odd, {});
        append_piece(odd, {0x80});
        append_piece(odd, Bytes(11, 0x80));
        append_piece(odd, Bytes(3000, 0x47));
        write_seed(root / target, "odd_sizes", odd);
    }
    // The receive loop: a mode byte, then datagrams.
    {
        Bytes rtp_mode = {1};
        // 12 is left out to make a gap.
        for (const uint16_t sequence : {10, 11, 13, 14}) {
            TsGeneratorConfig config;
            config.packet_count = 7;
            append_piece(rtp_mode, rtp(sequence, generate_ts(config), 0, 7));
        }
        // Has a version 2 first byte, but the second 0x80 means the marker with payload type 0,
        // not 33.
        append_piece(rtp_mode, Bytes(1400, 0x80));
        write_seed(root / "receive_loop", "rtp", rtp_mode);
        // Two paths, with a stray SSRC, then a new one that the next
        // number confirms.
        Bytes two_paths = rtp_mode;
        // Gives 43: bits 0 and 1 select RTP with two paths, and the 10 in bits 2-7 makes a skew
        // window of 40 ms.
        two_paths[0] = 3 | 10 << 2;
        // 400 stands alone between numbers of the first source, while 401 and 402 follow each
        // other and so confirm the new one.
        for (const uint16_t sequence : {15, 16, 400, 17, 401, 402}) {
            TsGeneratorConfig config;
            config.packet_count = 7;
            Bytes datagram = rtp(sequence, generate_ts(config), 0, 7);
            if (sequence >= 400)
                datagram[8] ^= 0x5A; // another SSRC
            append_piece(two_paths, datagram);
        }
        write_seed(root / "receive_loop", "two_paths", two_paths);
        TsGeneratorConfig config;
        config.packet_count = 7;
        const Bytes stream = generate_ts(config);
        Bytes raw_mode = {0};
        append_piece(raw_mode, stream);
        // One byte short of a packet. The next pieces are a single 204-byte packet's worth of sync
        // bytes, a length that is a multiple of neither packet size, and an empty datagram.
        append_piece(raw_mode, Bytes(stream.begin(), stream.begin() + 187));
        append_piece(raw_mode, Bytes(204, 0x47));
        append_piece(raw_mode, Bytes(3000, 0x47));
        append_piece(raw_mode, {});
        write_seed(root / "receive_loop", "raw", raw_mode);
    }
    const std::vector<Bytes> monitor_lines = {
        command_line({"-m", "239.1.1.1", "--ttl=4", "-r", "5004"}),
        command_line({"-m", "10.0.0.1", "-s", "5004", "--interface=lo"}),
        command_line({"-s", "5004"}),
        command_line({"-f", "in.ts"}),
        command_line({"-m", "not.an.address", "-h", "1"}),
    };
    // Seeds are named by position, here and in the lists below, so new lines belong at the end if
    // the existing names are to stay.
    for (size_t i = 0; i < monitor_lines.size(); ++i)
        write_seed(root / "monitor_options", "line" + std::to_string(i), monitor_lines[i]);
    const std::vector<Bytes> multicast_lines = {
        command_line({"239.1.1.1", "10.0.0.5", "lo", "16"}),
        command_line({"239.1", "", "", "256"}),
        command_line({"", "", "", "", "127.0.0.1:5004", "127.0.0.1"}),
        command_line({"", "", "", "", "10.1:0", "0x7f.1"}),
    };
    for (size_t i = 0; i < multicast_lines.size(); ++i)
        write_seed(root / "multicast_options", "line" + std::to_string(i), multicast_lines[i]);
    const std::vector<std::string> fault_lists = {
        "tsdma0.write=EIO@3",
        "socket.recv=ECONNREFUSED",
        "tsdma0.short_write,sysinfo=EFAULT@3+",
        "spi.transfer=5@1+",
        "nosuch.point",
        "tsdma0.write=@0",
    };
    for (size_t i = 0; i < fault_lists.size(); ++i)
        write_seed(root / "fault_list", "list" + std::to_string(i), text(fault_lists[i]));
    const std::vector<Bytes> command_lines = {
        command_line({"-r", "5004"}),
        command_line({"-h", "1", "-F", "2", "-r", "5004"}),
        command_line({"-f", "in.ts", "-M", "-1"}),
        command_line({"-p", "50:1", "-c", "on", "-x"}),
        command_line({"-m", "127.0.0.1", "-s", "70000"}),
    };
    for (size_t i = 0; i < command_lines.size(); ++i)
        write_seed(root / "feeder_options", "line" + std::to_string(i), command_lines[i]);
    // The last value has 40 bits, more than a 32-bit address holds.
    const std::vector<std::string> proc_lines = {"GPMC_CS2_ADDR=0x01000000\n", "GPMC_CS2_ADDR=010",
                                                 "X GPMC_CS2_ADDR=1", "GPMC_CS2_ADDR=-1",
                                                 "GPMC_CS2_ADDR=0xFFFFFFFFFF"};
    for (size_t i = 0; i < proc_lines.size(); ++i)
        write_seed(root / "window_address", "line" + std::to_string(i), text(proc_lines[i]));
    // The target puts the same bytes into both PCB_REV and PCB_CABLED, so one value exercises
    // both.
    const std::vector<std::string> values = {"0x1f", "31", "077", "-5", "", "12abc", "0x"};
    for (size_t i = 0; i < values.size(); ++i)
        write_seed(root / "pcb_environment", "value" + std::to_string(i), text(values[i]));
    // The arguments are columns, rows, skew and the percentage of media frames dropped. The shapes
    // run from a single column to 20 by 5, which is 100 frames per matrix.
    write_seed(root / "fec_repair", "matrix_10x5", fec_stream(10, 5, 0, 5));
    write_seed(root / "fec_repair", "matrix_4x4_skew1", fec_stream(4, 4, 1, 10));
    write_seed(root / "fec_repair", "matrix_1x4", fec_stream(1, 4, 0, 5));
    write_seed(root / "fec_repair", "matrix_20x5_skew4", fec_stream(20, 5, 4, 3));

    const std::vector<Bytes> streamer_lines = {
        command_line({"-f", "in.ts", "-b", "20"}),
        command_line({"-F", "10:5", "-s", "1", "-e", "2"}),
        command_line({"-u", "-r", "-R", "-t", "3x", "-B", "0.5"}),
        command_line({"-i", "eth0", "-d", "10.0.0.1", "-p", "70000"}),
        command_line({"-v", "-v", "-l", "-P"}),
    };
    for (size_t i = 0; i < streamer_lines.size(); ++i)
        write_seed(root / "streamer_options", "line" + std::to_string(i), streamer_lines[i]);

    const std::vector<Bytes> fpgactl_lines = {
        command_line({"get", "FPGA_VERSION", "0x10"}),
        command_line({"--json", "set", "pll_status_vector.asi_rx_pll", "1"}),
        command_line({"set", "0x2", "0x1FFFF"}),
        command_line({"pin", "set", "v310", "23", "1"}),
        command_line({"pin", "get", "v999", "7"}),
        command_line({"list", "extra"}),
        command_line({"--help", "dump"}),
    };
    for (size_t i = 0; i < fpgactl_lines.size(); ++i)
        write_seed(root / "fpgactl_arguments", "line" + std::to_string(i), fpgactl_lines[i]);
    // Several lines sit just past a rule the relay_options target checks: port 65532 and TTL 256
    // are each one too high, and --loss-b comes without --out-b. The burst 1:0 appears with a
    // maximum of 4 and, on the way back, without one.
    const std::vector<Bytes> relay_lines = {
        command_line(
            {"--in", "5004", "--out", "127.0.0.1:6004", "--loss", "2", "--reorder", "5:3"}),
        command_line({"--in", "5004", "--out", "6004", "--burst", "1:0", "--burst-max", "4"}),
        command_line({"--in", "5004", "--out", "6004", "--out-b", "6008", "--outage-b", "100:50",
                      "--delay-b", "80", "--seed-b", "9", "--outage", "0:10"}),
        command_line({"--in", "5004", "--out", "6004", "--loss-b", "3"}),
        command_line({"--in=65532", "--out=1.2.3:9", "--group=10.0.0.1", "--ttl=256"}),
        command_line({"--in", "5004", "--out", "6004", "--duplicate", "100", "--drop-every", "3",
                      "--fec", "--group", "239.1.1.1", "--jitter", "5", "--idle-exit", "1"}),
        command_line({"--in", "5004", "--out", "6004", "--back", "--back-loss", "2", "--back-burst",
                      "1:30", "--back-delay", "20", "--back-seed", "4", "--queue-limit", "8"}),
        command_line({"--in", "5004", "--out", "239.1.1.1:6004", "--back", "--back-burst", "1:0",
                      "--queue-limit", "0"}),
    };
    for (size_t i = 0; i < relay_lines.size(); ++i)
        write_seed(root / "relay_options", "line" + std::to_string(i), relay_lines[i]);

    write_health_seeds(root / "ts_health");
    for (const size_t packet_size : {size_t{188}, size_t{204}}) {
        TsGeneratorConfig config;
        config.packet_count = 60;
        config.packet_size = packet_size;
        // As the playback target decodes them, 0x06 gives 7 packets per frame at 188 bytes, while
        // 0xC6 gives 3 (198 % 7 is 2) at 204 bytes in file and on the wire. 0x08 keeps RTP on with
        // 0.25 Mbit/s of stuffing. 0x01 turns FEC on with no skew and a small drop threshold. 0x49
        // gives 14 columns (73 % 20 is 13) by 6 rows; their 84 frames stay within the limit of
        // 100, or FEC would be left off.
        Bytes seed = {static_cast<uint8_t>(packet_size == 204 ? 0xC6 : 0x06), 0x08, 0x01, 0x49};
        const Bytes stream = generate_ts(config);
        seed.insert(seed.end(), stream.begin(), stream.end());
        write_seed(root / "playback", "stream" + std::to_string(packet_size), seed);
    }
    write_pcr_clock_seeds(root / "pcr_clock");
    write_path_merger_seeds(root / "path_merger");
    return 0;
}
