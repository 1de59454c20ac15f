// The entry of tsfeed and of tsmonitor: the same file built twice, the
// monitor build with BRIDGE_MONITOR; the variant record says the rest.
#include "bridge_variant.h"
#include "feeder_options.h"

int main(int argc, char **argv) {
#ifdef BRIDGE_MONITOR
    const BridgeVariant &variant = MONITOR_VARIANT;
#else
    const BridgeVariant &variant = FEED_VARIANT;
#endif
    return exit_status_of(run_bridge(argc, argv, variant));
}
