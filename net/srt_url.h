// The SRT URL of --srt, in the form the general SRT tools take:
// srt://[HOST]:PORT[?mode=listener|caller|rendezvous&latency=MS&streamid=ID&
// pbkeylen=0|16|24|32&rcvbuf=BYTES]. Everything is checked here, before any
// socket opens; the passphrase never comes on a command line.
#pragma once

#include <cstdint>
#include <cstdio>

enum class SrtMode { listener, caller, rendezvous };

inline constexpr int SRT_HOST_SIZE = 256;
inline constexpr int SRT_STREAMID_MAX = 512; // libsrt's own limit
inline constexpr int SRT_DEFAULT_LATENCY_MS = 120;
inline constexpr int SRT_MAX_LATENCY_MS = 10000;
inline constexpr int64_t SRT_MIN_RCVBUF = 65536;
inline constexpr int64_t SRT_MAX_RCVBUF = 268435456;

struct SrtUrl {
    SrtMode mode = SrtMode::listener;
    char host[SRT_HOST_SIZE] = {}; // empty: every local address (listener only)
    uint16_t port = 0;
    int latency_ms = SRT_DEFAULT_LATENCY_MS;
    char streamid[SRT_STREAMID_MAX + 1] = {};
    int pbkeylen = 0;   // 0: the sender's choice (AES-128 when it encrypts)
    int64_t rcvbuf = 0; // bytes; 0: sized from the latency and the rate
};

// Fills `url` from `text`; false after one line on `err` that names what is
// wrong. Without mode=, a URL with a host calls and one without listens.
bool parse_srt_url(const char *text, SrtUrl &url, FILE *err);

const char *srt_mode_name(SrtMode mode);
