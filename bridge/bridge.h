// The modes of the bridge programs and the device operations they share.
// Each mode takes the settings that run_bridge filled and returns the result
// that becomes the exit status.
#pragma once

#include "bridge_settings.h"
#include "message_sink.h"

#include <cstdint>

#include "tsdma.h"

// Opens the settings' device (read-only for the monitor) and hands the driver
// the CRC mode; -1 on failure.
int open_tsdma_device(const BridgeSettings &settings);

int write_test_pattern(const char *path);
int feed_file(const BridgeSettings &settings);
int receive_udp(const BridgeSettings &settings);
int receive_srt(const BridgeSettings &settings);
int run_socket_offload(const BridgeSettings &settings, int16_t port);
int run_monitor_offload(const BridgeSettings &settings, int16_t port);

// Reports a device write that failed or took fewer bytes than asked. Returns
// the mode's result for it: the error number, or the length asked for.
int report_failed_write(MessageSink &messages, int length, long written);

// Said when the reader of standard output (the meter, the statistics) has gone.
inline constexpr char STATISTICS_OUTPUT_CLOSED[] = "Statistics output closed: stopping\n";
