#include "driver_offload.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>

bool tsdma_request(int device, unsigned long code, void *argument, const char *name) {
    if (ioctl(device, code, argument) >= 0)
        return true;
    fprintf(stderr, "ioctl(%s) failed: %s", name, strerror(errno));
    return false;
}

bool read_tsdma_statistics(int device, TsdmaGlobalStats &global, TsdmaChannelStats &channel,
                           const char *global_name) {
    return tsdma_request(device, TSDMA_GET_STATS, &global, global_name) &&
           tsdma_request(device, TSDMA_GET_CHANNEL_STATS, &channel, "TSDMA_GET_CHANNEL_STATS");
}
