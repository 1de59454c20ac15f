// The receive buffer (--rcvbuf) and the marking (--dscp) of the bridge's
// sockets: checked once, then applied to every socket a mode opens.
#pragma once

#include <cstdint>
#include <cstdio>

// As given on the command line; nullptr when absent.
struct SocketOptions {
    const char *receive_buffer = nullptr; // --rcvbuf (tsfeed)
    const char *dscp = nullptr;           // --dscp (tsmonitor)
};

struct SocketTuning {
    int receive_buffer = 0; // bytes; 0: the fixed 512 KiB, forced
    int dscp = -1;          // -1: the system's marking
};

// Below a few datagrams the buffer cannot hold a stream; above 256 MiB it is
// a typo on a board with little memory.
inline constexpr long MIN_RECEIVE_BUFFER = 4096;
inline constexpr long MAX_RECEIVE_BUFFER = 256L << 20;
// A forced buffer passes every limit the system sets, so it has one of ours:
// half a second of 1 Gbit/s, which the kernel accounts twice over.
inline constexpr int MAX_FORCED_RECEIVE_BUFFER = 64 << 20;

// Checks and converts the options; on a mistake prints why on `err` and
// returns false.
bool resolve_socket_options(const SocketOptions &options, SocketTuning &tuning, FILE *err);

// Gives `fd` a receive buffer of `bytes`: forced past net.core.rmem_max where
// the process may (at most MAX_FORCED_RECEIVE_BUFFER), else as far as that
// limit allows, with a warning naming both sizes when less is granted. -1
// after a message, errno kept, when the socket takes neither.
int set_receive_buffer(int fd, int bytes, uint16_t port);
