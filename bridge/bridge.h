// Settings and operations shared by the parts of the bridge (tsfeed, and
// tsmonitor when built with BRIDGE_MONITOR).
#pragma once

#include <csignal>
#include <cstdint>

#include "tsdma.h"

#ifdef BRIDGE_MONITOR
inline constexpr const char *DEFAULT_TSDMA_DEVICE = "/dev/tsdma2";
#else
inline constexpr const char *DEFAULT_TSDMA_DEVICE = "/dev/tsdma0";
#endif

// Device path (-d) and CRC mode (-c) handed to the driver when the device opens.
extern const char *tsdma_device_path;
extern int32_t tsdma_crc_mode;
// Cleared by the SIGINT handler only; the long-running loops test it before
// every pass.
extern volatile sig_atomic_t keep_running;

// Installs the handler that clears keep_running.
void install_sigint_handler();

// Opens tsdma_device_path and hands the driver the CRC mode; -1 on failure.
int open_tsdma_device();

// The modes. Each returns the result that becomes the exit status.
int write_test_pattern(const char *path);
int feed_file(const char *source_path, int32_t read_size);
int receive_udp(int16_t port, int rtp);
int run_socket_offload(int port, int rtp, int source, int option_m, int fec_count);
// Monitor build: `address` is the destination in network byte order.
int run_monitor_offload(int port, int rtp, int source, uint32_t address, int fec_count);

// Bitrate meter, called after every complete device write; 0 starts it.
void show_bitrate(uint32_t bytes);

// Reports a device write that failed or took fewer bytes than asked. Returns
// the mode's result for it: the error number, or the length asked for.
int report_failed_write(int length, long written);
