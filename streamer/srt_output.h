// tsstreamer --srt: the frames leave as SRT live messages, one frame a
// message, through the same seam as datagrams. The connection is made
// before the first frame and made again whenever the peer goes; a frame
// waits for it rather than being lost.
#pragma once

#include "streamer_io.h"
#include "streamer_settings.h"

// What --srt cannot go with, and the URL and passphrase checked: 0, or 1
// after the complaint on standard error. Without --srt, nothing.
int settle_srt_output(StreamerSettings &settings);

// The seam that sends over SRT and leaves the rest to `system`; nullptr
// after a message when libsrt cannot start. Made once, at start-up.
StreamerIo *open_srt_output(const StreamerSettings &settings, StreamerIo &system);
