// seed_corpus DIR: writes the seed inputs of every fuzz target under DIR/NAME/,
// made from our own test stream generator.
#include "fec_generator.h"
#include "frame_sender.h"
#include "playback.h"
#include "streamer_io.h"
#include "streamer_settings.h"
#include "ts_generator.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void write_seed(const std::filesystem::path &dir, const std::string &name, const Bytes &data) {
    std::filesystem::create_directories(dir);
    FILE *file = fopen((dir / name).c_str(), "wb");
    if (file == nullptr)
        return;
    fwrite(data.data(), 1, data.size(), file);
    fclose(file);
}

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

void append_piece(Bytes &out, const Bytes &piece) {
    out.push_back(static_cast<uint8_t>(piece.size() >> 8));
    out.push_back(static_cast<uint8_t>(piece.size()));
    out.insert(out.end(), piece.begin(), piece.end());
}

Bytes rtp(uint16_t sequence, const Bytes &stream, size_t at, size_t packets, uint8_t first = 0x80) {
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
    packet.insert(packet.end(), stream.begin() + static_cast<long>(at),
                  stream.begin() + static_cast<long>(at + packets * 188));
    return packet;
}

// RTP frames of 7 packets in the given sequence order.
Bytes rtp_run(const std::vector<int> &order, uint8_t first = 0x80) {
    TsGeneratorConfig config;
    config.packet_count = 7 * order.size();
    const Bytes stream = generate_ts(config);
    Bytes out;
    for (size_t i = 0; i < order.size(); ++i)
        append_piece(out, rtp(static_cast<uint16_t>(order[i]), stream, i * 7 * 188, 7, first));
    return out;
}

// Collects what tsstreamer's frame path sends, tagged for the FEC repair
// target: 0 media, 1 column FEC, 2 row FEC.
class RecordingIo final : public StreamerIo {
  public:
    int send_datagram(int socket, const iovec *pieces, int count) override {
        Bytes datagram = {static_cast<uint8_t>(socket)};
        for (int i = 0; i < count; ++i) {
            const auto *bytes = static_cast<const uint8_t *>(pieces[i].iov_base);
            datagram.insert(datagram.end(), bytes, bytes + pieces[i].iov_len);
        }
        datagrams.push_back(datagram);
        return 0;
    }
    int64_t monotonic_ns() override { return 0; }
    int sleep_until(int64_t) override { return 0; }
    void sleep_seconds(unsigned) override {}
    long draw_random() override { return random_ = (random_ * 1103515245 + 12345) & 0x7FFFFFFF; }
    uint32_t wall_clock_seconds() override { return 1700000000; }
    std::vector<Bytes> datagrams;

  private:
    long random_ = 7;
};

// A streamed file with FEC, `drop_percent` of the media frames dropped.
Bytes fec_stream(int columns, int rows, int skew, double drop_percent) {
    TsGeneratorConfig config;
    config.packet_count = 7 * 2 * static_cast<size_t>(columns * rows);
    const Bytes file = generate_ts(config);
    StreamerSettings settings;
    settings.fec_columns = columns;
    settings.fec_rows = rows;
    settings.fec_skew = skew;
    settings.drop_threshold = drop_threshold_from_percent(drop_percent);
    settings.media_socket = 0;
    settings.column_fec_socket = 1;
    settings.row_fec_socket = 2;
    static FecState fec;
    init_fec_state(fec, skew, 1700000000);
    RecordingIo io;
    FrameAssembler assembler;
    FILE *in = fmemopen(const_cast<uint8_t *>(file.data()), file.size(), "rb");
    play_file(FramePath{settings, assembler, &fec, io}, in, 1000);
    fclose(in);
    Bytes out;
    for (const Bytes &datagram : io.datagrams)
        append_piece(out, datagram);
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "Usage: %s DIR\n", argv[0]);
        return 1;
    }
    const std::filesystem::path root = argv[1];
    for (const char *target : {"rtp_receiver", "driver_receive"}) {
        write_seed(root / target, "in_order", rtp_run({10, 11, 12, 13, 14}));
        write_seed(root / target, "gap_and_repeat", rtp_run({10, 11, 13, 12, 12, 20}));
        write_seed(root / target, "wrap", rtp_run({65534, 65535, 0, 1}));
        write_seed(root / target, "csrc_and_extension", rtp_run({1, 2}, 0x93));
        Bytes odd;
        append_piece(odd, {});
        append_piece(odd, {0x80});
        append_piece(odd, Bytes(11, 0x80));
        append_piece(odd, Bytes(3000, 0x47));
        write_seed(root / target, "odd_sizes", odd);
    }
    // The receive loop: a mode byte, then datagrams.
    {
        Bytes rtp_mode = {1};
        for (const uint16_t sequence : {10, 11, 13, 14}) {
            TsGeneratorConfig config;
            config.packet_count = 7;
            append_piece(rtp_mode, rtp(sequence, generate_ts(config), 0, 7));
        }
        append_piece(rtp_mode, Bytes(1400, 0x80));
        write_seed(root / "receive_loop", "rtp", rtp_mode);
        TsGeneratorConfig config;
        config.packet_count = 7;
        const Bytes stream = generate_ts(config);
        Bytes raw_mode = {0};
        append_piece(raw_mode, stream);
        append_piece(raw_mode, Bytes(stream.begin(), stream.begin() + 187));
        append_piece(raw_mode, Bytes(204, 0x47));
        append_piece(raw_mode, Bytes(3000, 0x47));
        append_piece(raw_mode, {});
        write_seed(root / "receive_loop", "raw", raw_mode);
    }
    const std::vector<std::string> monitor_lines = {
        std::string("-m\0") + "239.1.1.1" + std::string("\0--ttl=4\0-r\0") + "5004",
        std::string("-m\0") + "10.0.0.1" + std::string("\0-s\0") + "5004" +
            std::string("\0--interface=lo"),
        std::string("-s\0") + "5004",
        std::string("-f\0") + "in.ts",
        std::string("-m\0") + "not.an.address" + std::string("\0-h\0") + "1",
    };
    for (size_t i = 0; i < monitor_lines.size(); ++i)
        write_seed(root / "monitor_options", "line" + std::to_string(i), text(monitor_lines[i]));
    const std::vector<std::string> multicast_lines = {
        std::string("239.1.1.1\0") + "10.0.0.5" + std::string("\0lo\0") + "16",
        std::string("239.1\0\0\0") + "256",
        std::string("\0\0\0\0") + "127.0.0.1:5004" + std::string("\0") + "127.0.0.1",
        std::string("\0\0\0\0") + "10.1:0" + std::string("\0") + "0x7f.1",
    };
    for (size_t i = 0; i < multicast_lines.size(); ++i)
        write_seed(root / "multicast_options", "line" + std::to_string(i),
                   text(multicast_lines[i]));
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
    const std::vector<std::string> command_lines = {
        std::string("-r\0") + "5004",
        std::string("-h\0") + "1" + std::string("\0-F\0") + "2" + std::string("\0-r\0") + "5004",
        std::string("-f\0") + "in.ts" + std::string("\0-M\0") + "-1",
        std::string("-p\0") + "50:1" + std::string("\0-c\0") + "on" + std::string("\0-x"),
        std::string("-m\0") + "127.0.0.1" + std::string("\0-s\0") + "70000",
    };
    for (size_t i = 0; i < command_lines.size(); ++i)
        write_seed(root / "feeder_options", "line" + std::to_string(i), text(command_lines[i]));
    const std::vector<std::string> proc_lines = {"GPMC_CS2_ADDR=0x01000000\n", "GPMC_CS2_ADDR=010",
                                                 "X GPMC_CS2_ADDR=1", "GPMC_CS2_ADDR=-1",
                                                 "GPMC_CS2_ADDR=0xFFFFFFFFFF"};
    for (size_t i = 0; i < proc_lines.size(); ++i)
        write_seed(root / "window_address", "line" + std::to_string(i), text(proc_lines[i]));
    const std::vector<std::string> values = {"0x1f", "31", "077", "-5", "", "12abc", "0x"};
    for (size_t i = 0; i < values.size(); ++i)
        write_seed(root / "pcb_environment", "value" + std::to_string(i), text(values[i]));
    write_seed(root / "fec_repair", "matrix_10x5", fec_stream(10, 5, 0, 5));
    write_seed(root / "fec_repair", "matrix_4x4_skew1", fec_stream(4, 4, 1, 10));
    write_seed(root / "fec_repair", "matrix_1x4", fec_stream(1, 4, 0, 5));
    write_seed(root / "fec_repair", "matrix_20x5_skew4", fec_stream(20, 5, 4, 3));

    const std::vector<std::string> streamer_lines = {
        std::string("-f\0") + "in.ts" + std::string("\0-b\0") + "20",
        std::string("-F\0") + "10:5" + std::string("\0-s\0") + "1" + std::string("\0-e\0") + "2",
        std::string("-u\0-r\0-R\0-t\0") + "3x" + std::string("\0-B\0") + "0.5",
        std::string("-i\0") + "eth0" + std::string("\0-d\0") + "10.0.0.1" + std::string("\0-p\0") +
            "70000",
        std::string("-v\0-v\0-l\0-P"),
    };
    for (size_t i = 0; i < streamer_lines.size(); ++i)
        write_seed(root / "streamer_options", "line" + std::to_string(i), text(streamer_lines[i]));

    for (const size_t packet_size : {size_t{188}, size_t{204}}) {
        TsGeneratorConfig config;
        config.packet_count = 60;
        config.packet_size = packet_size;
        Bytes seed = {static_cast<uint8_t>(packet_size == 204 ? 0xC6 : 0x06), 0x08, 0x01, 0x49};
        const Bytes stream = generate_ts(config);
        seed.insert(seed.end(), stream.begin(), stream.end());
        write_seed(root / "playback", "stream" + std::to_string(packet_size), seed);
    }
    return 0;
}
