#include "feeder_options.h"

int main(int argc, char **argv) {
    return exit_status_of(run_bridge(argc, argv));
}
