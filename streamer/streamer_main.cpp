#include "streamer_startup.h"

int main(int argc, char **argv) {
    return run_streamer(argc, argv);
}
