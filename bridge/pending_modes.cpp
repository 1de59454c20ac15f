// Placeholder until the network modes land.
#include "bridge.h"
#include <cstdio>
int receive_udp(int16_t, int) {
    fputs("receive mode not built yet\n", stderr);
    return 1;
}
int run_socket_offload(int, int, int, int, int) {
    fputs("offload mode not built yet\n", stderr);
    return 1;
}
