// The entry of tsfeed and of tsmonitor: the same file built twice, the
// monitor build with BRIDGE_MONITOR; the variant record says the rest.
#include "bridge_settings.h"
#include "bridge_variant.h"
#include "command_line.h"
#include "standard_descriptors.h"

int main(int argc, char **argv) {
    open_closed_standard_descriptors();
    ignore_broken_pipes();
#ifdef BRIDGE_MONITOR
    const BridgeVariant &variant = MONITOR_VARIANT;
#else
    const BridgeVariant &variant = FEED_VARIANT;
#endif
    return exit_status_of(run_bridge(argc, argv, variant));
}
