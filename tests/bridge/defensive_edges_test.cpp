// Edges that the entry normally keeps away, taken by harnesses and tests that
// call the operations directly.
#include "bridge.h"
#include "bridge_variant.h"

#include <gtest/gtest.h>
#include <string>

TEST(FileFeed, NegativeReadSizeIsRefusedBeforeAnythingOpens) {
    // A device that cannot open would complain first if the size got through.
    BridgeSettings settings(FEED_VARIANT);
    settings.device_path = "/nonexistent/tsdma0";
    settings.source_path = "/nonexistent/source";
    for (const int32_t size : {-1, INT32_MIN}) {
        settings.read_size = size;
        testing::internal::CaptureStderr();
        EXPECT_EQ(feed_file(settings), 1) << size;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Read size " + std::to_string(size) + " is negative: give -M 0 or more\n");
    }
}
