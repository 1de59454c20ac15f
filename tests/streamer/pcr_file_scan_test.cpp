// The PCR search over a looped file that changes under it, read from a file in
// memory that the test rewrites between passes.
#include "pcr_file_scan.h"
#include "ts_generator.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// A paced stream in a file in memory, and a looped search over it.
struct MemoryFile {
    explicit MemoryFile(const std::vector<uint8_t> &bytes) {
        fd = memfd_create("paced", 0);
        EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    ~MemoryFile() { close(fd); }
    int fd = -1;
};

} // namespace

TEST(PcrFileScan, APassWithoutPacketsEndsTheSearch) {
    struct Case {
        const char *what;
        off_t truncate_to;  // -1: not truncated
        bool overwrite;     // the first byte is no longer a sync byte
        bool without_pcr;   // rewritten as null packets, then one without sync byte
        EmptyPass expected; // none: the search goes on
    };
    const Case cases[] = {
        {"unchanged", -1, false, false, EmptyPass::none},
        {"emptied", 0, false, false, EmptyPass::empty},
        {"cut to less than a packet", 100, false, false, EmptyPass::no_whole_packet},
        {"first byte overwritten", -1, true, false, EmptyPass::no_sync},
        {"rewritten without PCRs", -1, false, true, EmptyPass::none},
    };
    PacedTsConfig config;
    config.seconds = 0.5;
    config.psi = false; // a PCR on packet 0, then every 40 ms
    const auto stream = generate_paced_ts(config);
    const int64_t pass = static_cast<int64_t>(stream.size() / TS_PACKET_SIZE);
    const PcrProbe probe = probe_pcr(stream.data(), stream.size(), TS_PACKET_SIZE, NO_PID);
    ASSERT_EQ(probe.first.index, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile file(stream);
        PcrFileScan scan;
        scan.start(file.fd, TS_PACKET_SIZE, probe.pid, 1, probe.first.index);
        // The rest of the first pass.
        PcrSample sample{};
        int found = 0;
        while (found < 100 && scan.next_sample(sample) && sample.index < pass)
            ++found;
        ASSERT_GE(sample.index, pass);
        EXPECT_GT(found, 10);
        // The search has already looked at the second pass's first PCR; the
        // change shows in the third.
        ASSERT_EQ(sample.index, pass);
        if (c.truncate_to >= 0) {
            ASSERT_EQ(ftruncate(file.fd, c.truncate_to), 0);
        }
        if (c.overwrite) {
            ASSERT_EQ(pwrite(file.fd, "\0", 1, 0), 1);
        }
        if (c.without_pcr) {
            std::vector<uint8_t> nulls(TS_PACKET_SIZE * 29, 0xFF);
            for (size_t at = 0; at + TS_PACKET_SIZE < nulls.size(); at += TS_PACKET_SIZE)
                ts_set_header(&nulls[at], TS_PID_NULL, TS_AFC_PAYLOAD, 0);
            ASSERT_EQ(ftruncate(file.fd, 0), 0);
            ASSERT_EQ(pwrite(file.fd, nulls.data(), nulls.size(), 0),
                      static_cast<ssize_t>(nulls.size()));
        }
        bool more = true;
        int calls = 0;
        while (more && calls < 1000 && sample.index < 2 * pass) {
            more = scan.next_sample(sample);
            ++calls;
        }
        EXPECT_EQ(scan.empty_pass(), c.expected);
        EXPECT_EQ(more, c.expected == EmptyPass::none);
        if (c.without_pcr) // the search gives up for now, PCR_SEARCH_BYTES on
            EXPECT_FALSE(sample.has_value);
        else if (c.expected == EmptyPass::none)
            EXPECT_EQ(sample.index, 2 * pass);
        else
            EXPECT_FALSE(scan.next_sample(sample)); // and it stays ended
    }
}
