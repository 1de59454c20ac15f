// capture_check EXPECTED CAPTURE [FRAME_BYTES]: compares a device capture with
// the stream a looping sender meant to send, EXPECTED being one pass of it in
// whole frames. Walks the capture frame by frame; a frame that is not the next
// expected one counts as missing (lost on the way) if a later expected frame
// matches. Prints: frames received, frames missing, frames missing among the
// last 200 expected (the matrix cut when the sender was stopped), and whether
// anything was received that was never sent.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
std::vector<unsigned char> load(const char *path) {
    std::vector<unsigned char> bytes;
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        perror(path);
        exit(2);
    }
    unsigned char chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}
} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "Usage: %s EXPECTED CAPTURE [FRAME_BYTES]\n", argv[0]);
        return 2;
    }
    const size_t frame = argc > 3 ? strtoul(argv[3], nullptr, 10) : 1316;
    const auto expected = load(argv[1]);
    const auto capture = load(argv[2]);
    const size_t pass_frames = expected.size() / frame;
    if (frame == 0 || pass_frames == 0 || capture.size() % frame != 0) {
        printf("frames received: %zu, not whole frames\n", capture.size() / frame);
        return 1;
    }
    const auto expected_frame = [&](size_t index) {
        return &expected[(index % pass_frames) * frame];
    };
    size_t next = 0, missing = 0;
    std::vector<size_t> missing_at;
    bool foreign = false;
    for (size_t at = 0; at < capture.size(); at += frame) {
        size_t skip = 0;
        // Look a bounded way ahead for where this frame belongs.
        while (skip < 1000 && memcmp(&capture[at], expected_frame(next + skip), frame) != 0)
            ++skip;
        if (skip == 1000) {
            foreign = true;
            break;
        }
        for (size_t s = 0; s < skip; ++s)
            missing_at.push_back(next + s);
        missing += skip;
        next += skip + 1;
    }
    size_t missing_at_end = 0;
    for (const size_t index : missing_at)
        if (index + 200 >= next)
            ++missing_at_end;
    printf("frames received: %zu\nframes missing: %zu (%zu of them among the last 200)\n",
           capture.size() / frame, missing, missing_at_end);
    printf("capture holds frames never sent: %s\n", foreign ? "YES" : "no");
    return foreign || missing != missing_at_end ? 1 : 0;
}
