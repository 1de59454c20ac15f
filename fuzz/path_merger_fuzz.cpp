// tsfeed's merge of two paths fed copies, clock steps, expiries and restarts
// from the input, as a stranger and a sender might mix them. Between two
// restarts every sequence number goes out at most once and in order;
// delivered and lost together account for every number the merge passed;
// the copies held stay within the window; and nothing is left due after an
// expiry, so the loop never wakes for a deadline already past.
//
// Input: the skew window in milliseconds (one byte), then operations of
// five bytes: flags (bit 0 the path; bits 1-2: 0 a copy, 1 a copy whose
// number is a small step from the last one, 2 an expiry, 3 a new source),
// two bytes of sequence number (or the signed step in the first), and the
// clock's step in microseconds (two bytes).
#include "path_merger.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t OPERATION = 5;
constexpr size_t MOST_OPERATIONS = 20000;

int sequence_distance(uint16_t from, uint16_t to) {
    return static_cast<int16_t>(static_cast<uint16_t>(to - from));
}

// Checks what goes out: each copy's bytes are its number and its length.
class Checker final : public MergeOutput {
  public:
    explicit Checker(const PathMerger &merger) : merger_(merger) {}
    bool deliver(const uint8_t *datagram, int length) override {
        if (length < 3 || datagram[2] != static_cast<uint8_t>(length))
            __builtin_trap();
        const auto sequence = static_cast<uint16_t>(datagram[0] << 8 | datagram[1]);
        if (started_ && merger_.restarts() == restarts_) {
            // In order, never again, and no further than the window allows.
            const int step = sequence_distance(last_, sequence);
            if (step <= 0 || step > PathMerger::WINDOW)
                __builtin_trap();
            passed_ += static_cast<uint64_t>(step);
        } else {
            passed_ += 1;
        }
        started_ = true;
        restarts_ = merger_.restarts();
        last_ = sequence;
        ++delivered_;
        return true;
    }
    uint64_t delivered() const { return delivered_; }
    uint64_t passed() const { return passed_; }

  private:
    const PathMerger &merger_;
    bool started_ = false;
    uint64_t restarts_ = 0;
    uint16_t last_ = 0;
    uint64_t delivered_ = 0;
    uint64_t passed_ = 0; // numbers from each restart's first to its last delivered
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    PathMerger merger(static_cast<int64_t>(data[0]) * 1000);
    Checker out(merger);
    uint64_t received[PathMerger::PATHS] = {};
    int64_t now = 0;
    uint16_t last = 0;
    uint8_t copy[64];
    const size_t operations = std::min((size - 1) / OPERATION, MOST_OPERATIONS);
    for (size_t i = 0; i < operations; ++i) {
        const uint8_t *op = data + 1 + i * OPERATION;
        const int path = op[0] & 1;
        const int kind = op[0] >> 1 & 3;
        now += op[3] << 8 | op[4];
        if (kind == 2) {
            if (!merger.expire(now, out) || merger.next_deadline() <= now)
                __builtin_trap();
            continue;
        }
        if (kind == 3) {
            if (!merger.start_again(out))
                __builtin_trap();
            continue;
        }
        const auto sequence = kind == 1 ? static_cast<uint16_t>(last + static_cast<int8_t>(op[1]))
                                        : static_cast<uint16_t>(op[1] << 8 | op[2]);
        last = sequence;
        const int length = 3 + (op[2] & 31);
        copy[0] = static_cast<uint8_t>(sequence >> 8);
        copy[1] = static_cast<uint8_t>(sequence);
        copy[2] = static_cast<uint8_t>(length);
        if (!merger.arrive(path, sequence, copy, length, now, out))
            __builtin_trap();
        ++received[path];
        if (merger.held() < 0 || merger.held() > PathMerger::MOST_HELD)
            __builtin_trap();
    }
    if (!merger.finish(out) || merger.held() != 0 || merger.next_deadline() != INT64_MAX)
        __builtin_trap();
    const MergedCounters &merged = merger.merged();
    if (merged.delivered != out.delivered() || merged.delivered + merged.lost != out.passed())
        __builtin_trap();
    for (int path = 0; path < PathMerger::PATHS; ++path)
        if (merger.path(path).received != received[path])
            __builtin_trap();
    return 0;
}
