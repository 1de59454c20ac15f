// Start-up of tsstreamer: frame period, clock check, real-time priority, the
// TS file and the media socket, then playback.
#pragma once

#include "fec_generator.h"
#include "streamer_settings.h"

#include <cstdint>
#include <cstdio>

// Nanoseconds per frame at the combined file and stuffing speed, truncated.
int32_t compute_frame_period(const StreamerSettings &settings);

class PcrClock;

// Sets frame_period, opens the file into `file`, with --pcr starts `clock` on
// the file's first PCR interval, connects media_socket and, with -F, sets up
// FEC into `fec`. Returns 0, or 1 after printing the failure.
int set_up_streamer(StreamerSettings &settings, FILE *&file, FecState &fec, PcrClock &clock);

// The whole program; returns its exit status.
int run_streamer(int argc, char **argv);
