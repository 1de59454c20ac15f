// One SRT connection as tsfeed and tsstreamer keep it: the library started,
// the socket options of the URL set, and the peer found again whenever it
// goes. A listener accepts one peer at a time and keeps listening; a caller
// (or a rendezvous) calls again with a growing back-off. Every wait is in
// short steps that look at the stop flag, so a stop is prompt.
#pragma once

#include "srt_api.h"
#include "srt_passphrase.h"
#include "srt_url.h"

#include <atomic>
#include <csignal>
#include <cstdint>

struct SrtEndpoint {
    SrtUrl url;
    SrtPassphrase passphrase;
    uint32_t bind_address = 0; // --bind, network order; 0: every address
    uint32_t from_address = 0; // --from: the one caller a listener takes
    int dscp = -1;             // --dscp; -1: the system's marking
};

// The receive buffer when the URL gives none: the latency twice over (the
// data held for it, and the retransmissions still on their way) and 100 ms,
// at the highest rate the board's input takes.
inline constexpr int64_t SRT_SIZING_RATE_BPS = 80000000;
int64_t srt_receive_buffer_bytes(const SrtUrl &url);

class SrtConnection {
  public:
    static constexpr int WAIT_STEP_MS = 100;
    static constexpr int FIRST_BACKOFF_MS = 1000;
    static constexpr int LAST_BACKOFF_MS = 10000;

    // `sending`: the stream goes to the peer (tsstreamer). The connection
    // stops waiting once `*running` is 0.
    SrtConnection(const SrtEndpoint &endpoint, bool sending, const volatile sig_atomic_t *running);
    ~SrtConnection();
    SrtConnection(const SrtConnection &) = delete;
    SrtConnection &operator=(const SrtConnection &) = delete;

    // Loads and starts libsrt; false after a message when it cannot.
    static bool start_library();

    // The connected socket, found or waited for; SRT_INVALID_SOCK once
    // stopped, or when the URL's socket cannot be made at all (`fatal`).
    SRTSOCKET connected(bool &fatal);
    // Waits, at most `most_ms`, until the peer has acknowledged everything
    // sent, then the latency for which the peer holds it before delivery:
    // a peer that sees the connection close drops what it still holds, and
    // libsrt's close does not wait for a live stream.
    void drain(int most_ms);
    // The peer has gone (or must go): the listener listens on.
    void drop(const char *why);
    SRTSOCKET socket() const { return peer_; }
    bool listening() const { return listener_ != SRT_INVALID_SOCK && peer_ == SRT_INVALID_SOCK; }
    const char *peer_name() const { return peer_name_; }
    // What a connection without a peer does: "listening" or "calling".
    const char *waiting_state() const {
        return endpoint_.url.mode == SrtMode::listener ? "listening" : "calling";
    }

  private:
    bool set_options(SRTSOCKET socket, bool listener_socket);
    bool open_listener(bool &fatal);
    SRTSOCKET accept_one();
    SRTSOCKET call_once(bool &fatal);
    bool resolve(sockaddr_in &address);
    bool pause_ms(int milliseconds);
    static int on_listen(void *self, SRTSOCKET socket, int version, const sockaddr *peer,
                         const char *streamid);

    const SrtEndpoint &endpoint_;
    bool sending_;
    const volatile sig_atomic_t *running_;
    SRTSOCKET listener_ = SRT_INVALID_SOCK;
    SRTSOCKET peer_ = SRT_INVALID_SOCK;
    int epoll_ = -1;
    int backoff_ms_ = FIRST_BACKOFF_MS;
    bool said_waiting_ = false;
    std::atomic<bool> busy_{false};
    char peer_name_[64] = {};
};
