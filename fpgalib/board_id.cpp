// The board identification codes: environment overrides, the strobed code
// lines of expander V310, and the once-per-process cache.
#include "board_id.h"

#include "board_number.h"
#include "fpgalib.h"
#include "io_expanders.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace fpgalib {

namespace {

constexpr int REVISION_MASK = 0x3F;
constexpr int CODE_MASK = 0x7F;
constexpr int PLATFORM_MASK = 0x3F;
constexpr int CABLED_BIT = 0x40;
constexpr int LAST_STROBE_INDEX = 15; // strobes live on ports 0 and 1

// Parses a PCB_* override with automatic base; false when it is not set.
bool environment_value(const char *variable, int &value) {
    const char *text = getenv(variable);
    if (text == nullptr)
        return false;
    value = board_strtol(text, nullptr, 0);
    return true;
}

// The query pattern shared by all codes: cache, then environment, then the
// ID lines. Failed reads (-1) leave the cache unknown.
int cached_code(int &cache, const char *variable, int index) {
    if (cache >= 0)
        return cache;
    if (environment_value(variable, cache))
        return cache;
    cache = board_id_read(index);
    return cache;
}

} // namespace

int board_id_read(int index) {
    // A failed initialisation shows up as failed transfers below.
    (void)expander_init(&state.v310);
    if (index == BOARD_ID_REVISION) {
        const int value = expander_read_reg(&state.v310, EXPANDER_INPUT_PORT0);
        return value < 0 ? -1 : value & REVISION_MASK;
    }
    if (index < 0 || index > LAST_STROBE_INDEX) {
        errno = EINVAL;
        return -1;
    }
    // Only the selected strobe low; port 2 is left as it is.
    const unsigned pattern = ~(1U << index);
    if (expander_write_reg(&state.v310, EXPANDER_OUTPUT_PORT0, pattern & 0xFF) != 0 ||
        expander_write_reg(&state.v310, EXPANDER_OUTPUT_PORT0 + 1, (pattern >> 8) & 0xFF) != 0)
        return -1;
    // Let the code lines settle; an interrupted pause is not resumed.
    const timespec pause = {0, 1000000};
    (void)nanosleep(&pause, nullptr);
    const int value = expander_read_reg(&state.v310, EXPANDER_INPUT_PORT0 + 1);
    if (value < 0)
        return -1;
    const int lines = ~(value >> 1); // pins 9-15, active low
    if (index == BOARD_ID_PLATFORM) {
        state.pcb_cabled = lines & CABLED_BIT;
        return lines & PLATFORM_MASK;
    }
    return lines & CODE_MASK;
}

} // namespace fpgalib

using namespace fpgalib;

extern "C" int fpgalib_pcb_rev(void) {
    return cached_code(state.pcb_rev, "PCB_REV", BOARD_ID_REVISION);
}

extern "C" int fpgalib_pcb_partlist(void) {
    return cached_code(state.pcb_partlist, "PCB_PARTLIST", BOARD_ID_PARTLIST);
}

extern "C" int fpgalib_pcb_platform(void) {
    return cached_code(state.pcb_platform, "PCB_PLATFORM", BOARD_ID_PLATFORM);
}

extern "C" int fpgalib_pcb_manufacturer(void) {
    return cached_code(state.pcb_manufacturer, "PCB_MANUFACTURER", BOARD_ID_MANUFACTURER);
}

extern "C" int fpgalib_pcb_cabled(void) {
    if (state.pcb_cabled >= 0)
        return state.pcb_cabled;
    if (environment_value("PCB_CABLED", state.pcb_cabled))
        return state.pcb_cabled;
    // The platform read captures the cabled bit; its platform code is not kept.
    if (board_id_read(BOARD_ID_PLATFORM) < 0)
        return -1;
    return state.pcb_cabled;
}
