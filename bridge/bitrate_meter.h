// The bitrate meter of the feeding modes: the device write rate printed in
// place, at most every three seconds of system uptime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// The system uptime in whole seconds from the boot-time clock, rounded up as
// the kernel does for sysinfo: the same value without its system call.
long uptime_seconds_of(const timespec &boot_time);

// Rate in units of 100 bit/s of `bytes` counted over `elapsed_seconds` (> 0).
// Worked in 64 bits so it stays right at any speed the device accepts.
uint64_t meter_rate(uint64_t bytes, long elapsed_seconds);

// Prints the rate as kbit/s with one decimal, the whole part in six columns,
// into `text`; returns the number of characters.
int format_meter_rate(uint64_t rate, char *text, size_t size);

class BitrateMeter {
  public:
    // Prints to `out`: standard output, or standard error when that carries JSON.
    explicit BitrateMeter(FILE *out = stdout) : out_(out) {}

    // Counts `bytes` written to the device (0 starts the meter) and prints
    // the rate when its interval has passed. False once the reader of the
    // printout has gone (EPIPE): the run then stops in order.
    bool count(uint32_t bytes);

  private:
    FILE *out_;
    uint64_t bytes_ = 0; // bytes counted since the last printout
    long timestamp_ = 0; // uptime of the start or the last printout; 0: not started
};
