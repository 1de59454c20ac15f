// The course both offload modes share: open the device, hand sockets to the
// driver, show its statistics every 2 seconds until SIGINT, take them back.
#pragma once

#include "bridge.h"
#include "stats_display.h"
#include "tsdma.h"

#include <unistd.h>

// Sends one request; on failure prints "ioctl(NAME) failed: ..." and returns false.
bool tsdma_request(int device, unsigned long code, void *argument, const char *name);

// TSDMA_GET_STATS then TSDMA_GET_CHANNEL_STATS; a failed first request is
// reported under `global_name`.
bool read_tsdma_statistics(int device, TsdmaGlobalStats &global, TsdmaChannelStats &channel,
                           const char *global_name);

// `hand_over` comes with the mode's own fields filled in; the sockets are added
// here: the media socket on `port`, FEC1 on port + 2 and FEC2 on port + 4
// (16-bit wrap) for a FEC count of 1 and of 2 or more. `open_socket` makes one
// socket, `print` is the mode's display and `print_json` its --stats=json
// form. Returns the exit status.
template <typename Request, typename OpenSocket>
int run_driver_offload(Request &hand_over, unsigned long set_socket_code, int16_t port,
                       int fec_count, OpenSocket open_socket,
                       void (*print)(const TsdmaChannelStats *, int),
                       void (*print_json)(const TsdmaGlobalStats *, const TsdmaChannelStats *,
                                          int)) {
    const int device = open_tsdma_device();
    if (device < 0)
        return 1;
    hand_over.media_socket = open_socket(port);
    if (hand_over.media_socket < 0)
        return 1;
    install_sigint_handler();
    if (!tsdma_request(device, TSDMA_CLEAR_CHANNEL_STATS, nullptr, "TSDMA_CLEAR_CHANNEL_STATS") ||
        !tsdma_request(device, TSDMA_CLEAR_GLOBAL_STATS, nullptr, "TSDMA_CLEAR_GLOBAL_STATS"))
        return 1;
    hand_over.enable = 1;
    hand_over.fec_sockets[0] = -1;
    hand_over.fec_sockets[1] = -1;
    if (fec_count > 0) {
        hand_over.fec_sockets[0] = open_socket(static_cast<int16_t>(port + 2));
        if (hand_over.fec_sockets[0] < 0)
            return 1;
        if (fec_count != 1) {
            hand_over.fec_sockets[1] = open_socket(static_cast<int16_t>(port + 4));
            if (hand_over.fec_sockets[1] < 0)
                return 1;
        }
    }
    if (!tsdma_request(device, set_socket_code, &hand_over, "TSDMA_SET_SOCKET"))
        return 1;

    TsdmaGlobalStats global{};
    TsdmaChannelStats stats{};
    const auto show = [&](int mode) {
        if (stats_json)
            print_json(&global, &stats, mode);
        else
            print(&stats, mode);
    };
    if (!read_tsdma_statistics(device, global, stats, "TSDMA_GET_STATS"))
        return 1;
    show(-1);
    while (keep_running) {
        if (!read_tsdma_statistics(device, global, stats, "TSDMA_GET_GLOBAL_STATS"))
            return 1;
        show(0);
        sleep(2); // SIGINT ends the sleep early
    }

    hand_over.enable = 0;
    if (!tsdma_request(device, set_socket_code, &hand_over, "TSDMA_SET_SOCKET"))
        return 1;
    show(1); // the record as last read: its bitrates show 0.00
    close(hand_over.media_socket);
    for (const int fec_socket : hand_over.fec_sockets)
        if (fec_socket != -1)
            close(fec_socket);
    close(device);
    return 0;
}
