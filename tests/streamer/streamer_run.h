// What the end-to-end tests of tsstreamer share: a generated TS file on disk,
// the streamer's command line, and counting in its output.
#pragma once

#include "process.h"
#include "temp_dir.h"
#include "ts_generator.h"

#include <cstdint>
#include <string>
#include <vector>

// A stream of our generator in a file of its own; write() stores `bytes`
// again after a test has changed them.
struct StreamFile {
    explicit StreamFile(size_t packets, size_t packet_size = 188) {
        TsGeneratorConfig config;
        config.packet_count = packets;
        config.packet_size = packet_size;
        bytes = generate_ts(config);
        write();
    }
    void write() {
        path = dir.file("stream.ts");
        testing_support::write_file(path, std::string(bytes.begin(), bytes.end()));
    }
    testing_support::TempDir dir;
    std::string path;
    std::vector<uint8_t> bytes;
};

inline std::vector<std::string> streamer(const std::vector<std::string> &options) {
    std::vector<std::string> argv = {TSSTREAMER_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

inline int count_of(const std::string &text, const std::string &part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}
