// Sending through an interface that goes away and comes back, or a network
// that is gone for a while: one line when sending stops, one when it goes on,
// and nothing for every frame in between.
#pragma once

#include "streamer_io.h"
#include "streamer_settings.h"

#include <cstdint>

struct InterfaceWatch {
    static constexpr int64_t LOOK_EVERY_NS = 1000000000;
    bool stopped = false;     // the latest send found the interface or network gone
    int64_t next_look_ns = 0; // when to look for it again
};

// Whether the frame may be sent now: always, unless sending has stopped.
// Then, at most once a second, it looks for the interface by name and points
// the sockets at it again (a link made again has a new index), and lets the
// send show whether it is back; without a named interface it only lets one
// send a second try.
bool may_send(InterfaceWatch &watch, const StreamerSettings &settings, StreamerIo &io);

// A send failed with `error`. Returns true when the error means that the
// interface or network is gone: sending stops, said once on standard error;
// the caller says nothing more. Any other error means that the interface is
// back, as a send that went out does.
bool sending_stopped(InterfaceWatch &watch, const StreamerSettings &settings, StreamerIo &io,
                     int error);

// A send went out (or failed beyond the interface): after a stop, says once
// on standard error that sending goes on.
void frame_sent(InterfaceWatch &watch, const StreamerSettings &settings);
