// tsstreamer's entry point.
#include "standard_descriptors.h"
#include "streamer_startup.h"

// Settles the standard descriptors before run_streamer opens files or sockets.
int main(int argc, char **argv) {
    open_closed_standard_descriptors();
    return run_streamer(argc, argv);
}
