// A network path: one UDP socket's port and what the command line asks of
// that socket. tsfeed receives on one path, or on two that carry the same
// RTP stream (--second-port); tsmonitor sends on one.
#pragma once

#include "multicast.h"
#include "sender_filter.h"
#include "socket_tuning.h"

#include <cstdint>

inline constexpr int MAX_PATHS = 2;

struct NetworkPath {
    uint16_t port = 0;
    MulticastSettings multicast; // the group it joins; the TTL and interface it sends with
    SenderSettings sender;       // the one sender it takes, the local address it binds
    SocketTuning tuning;         // its receive buffer and marking
};
