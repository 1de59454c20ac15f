// capture_check [--missing=FILE] EXPECTED CAPTURE [FRAME_BYTES]: compares a
// device capture with the stream a looping sender meant to send, EXPECTED being
// one pass of it in whole frames. Walks the capture frame by frame; a frame
// that is not the next expected one counts as missing (lost on the way) if a
// later expected frame matches. Prints: frames received, frames missing, frames
// missing among the last 200 expected (the matrix cut when the sender was
// stopped), and whether anything was received that was never sent. --missing
// writes the index of every missing frame in the sent stream, one a line.
// The capture is read as it goes: a soak of an hour leaves tens of gigabytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {
FILE *open_or_exit(const char *path, const char *mode) {
    FILE *file = fopen(path, mode);
    if (file == nullptr) {
        perror(path);
        exit(2);
    }
    return file;
}

std::vector<unsigned char> load(const char *path) {
    std::vector<unsigned char> bytes;
    FILE *file = open_or_exit(path, "rb");
    unsigned char chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}
} // namespace

int main(int argc, char **argv) {
    const char *missing_list = nullptr;
    if (argc > 1 && strncmp(argv[1], "--missing=", 10) == 0) {
        missing_list = argv[1] + 10;
        --argc;
        ++argv;
    }
    if (argc < 3) {
        fprintf(stderr, "Usage: capture_check [--missing=FILE] EXPECTED CAPTURE [FRAME_BYTES]\n");
        return 2;
    }
    const size_t frame = argc > 3 ? strtoul(argv[3], nullptr, 10) : 1316;
    const auto expected = load(argv[1]);
    const size_t pass_frames = frame == 0 ? 0 : expected.size() / frame;
    if (pass_frames == 0) {
        fprintf(stderr, "%s: not one whole frame\n", argv[1]);
        return 2;
    }
    FILE *capture = open_or_exit(argv[2], "rb");
    static char buffer[1 << 20];
    setvbuf(capture, buffer, _IOFBF, sizeof buffer);
    FILE *list = missing_list != nullptr ? open_or_exit(missing_list, "w") : nullptr;
    const auto expected_frame = [&](size_t index) {
        return &expected[(index % pass_frames) * frame];
    };
    std::vector<unsigned char> received(frame);
    size_t frames = 0, next = 0, missing = 0;
    std::deque<size_t> recent_missing; // for the count among the last 200
    bool foreign = false;
    size_t got;
    while ((got = fread(received.data(), 1, frame, capture)) == frame) {
        ++frames;
        size_t skip = 0;
        // Look a bounded way ahead for where this frame belongs.
        while (skip < 1000 && memcmp(received.data(), expected_frame(next + skip), frame) != 0)
            ++skip;
        if (skip == 1000) {
            foreign = true;
            break;
        }
        for (size_t s = 0; s < skip; ++s) {
            recent_missing.push_back(next + s);
            if (list != nullptr)
                fprintf(list, "%zu\n", next + s);
        }
        missing += skip;
        next += skip + 1;
        while (!recent_missing.empty() && recent_missing.front() + 200 < next)
            recent_missing.pop_front();
    }
    fclose(capture);
    if (list != nullptr && fclose(list) != 0) {
        perror(missing_list);
        return 2;
    }
    if (got != 0 && !foreign) {
        printf("frames received: %zu, not whole frames\n", frames);
        return 1;
    }
    const size_t tail = recent_missing.size();
    printf("frames received: %zu\nframes missing: %zu (%zu of them among the last 200)\n", frames,
           missing, tail);
    printf("capture holds frames never sent: %s\n", foreign ? "YES" : "no");
    return foreign || missing != tail ? 1 : 0;
}
