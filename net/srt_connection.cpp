// Finding the SRT peer and finding it again: listening, calling with a
// back-off, and the socket options of the URL.
#include "srt_connection.h"

#include "clock.h"
#include "srt_library.h"
#include "srt_log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>

namespace {

// Keeps one SRT peer connected. connected() loops until peer_ is valid or *running_ turns 0: a
// listener opens its socket once and accepts in short waits, the other modes call out with a
// growing pause. drop() closes the peer, so that the next connected() searches again, while the
// listener stays open. libsrt calls on_listen during a caller's handshake, outside this loop, and
// learns through the atomic busy_ whether the place is taken. start_library() has to succeed
// before an object is built, because the constructor already calls libsrt.
constexpr int LIVE_PAYLOAD = 1456; // libsrt's largest live message
// Bounds the blocking handshake in call_once, during which *running_ is not looked at.
constexpr int CONNECT_TIMEOUT_MS = 3000;
// A send waits for room in the send buffer at most this long at a time.
constexpr int SEND_TIMEOUT_MS = 1000;

// Passes the size of T along with the value, so the argument must have the type libsrt expects for
// the option; hence the casts to int at some calls.
template <typename T> bool set_flag(SRTSOCKET socket, SRT_SOCKOPT option, T value) {
    return srt_setsockflag(socket, option, &value, sizeof value) == 0;
}

void name_of(const sockaddr *peer, char (&name)[64]) {
    if (peer == nullptr || peer->sa_family != AF_INET) {
        snprintf(name, sizeof name, "?");
        return;
    }
    const auto *in = reinterpret_cast<const sockaddr_in *>(peer);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    snprintf(name, sizeof name, "%s:%u", text, static_cast<unsigned>(ntohs(in->sin_port)));
}

} // namespace

int64_t srt_receive_buffer_bytes(const SrtUrl &url) {
    // A size given in the URL is taken as it is, without the clamp below.
    if (url.rcvbuf != 0)
        return url.rcvbuf;
    // Room for twice the latency plus 100 ms at the sizing rate: a latency of 120 ms gives 340 ms
    // of stream. The division by 8 turns bits into bytes, the one by 1000 milliseconds into
    // seconds.
    const int64_t bytes = SRT_SIZING_RATE_BPS / 8 * (2 * url.latency_ms + 100) / 1000;
    return std::clamp<int64_t>(bytes, SRT_MIN_RCVBUF, SRT_MAX_RCVBUF);
}

bool SrtConnection::start_library() {
    if (!load_srt_library())
        return false;
    // Routed before srt_startup, so that messages of the start-up itself already go there.
    srt_route_library_log();
    if (srt_startup() < 0) {
        srt_say("Cannot start libsrt: %s", srt_getlasterror_str());
        return false;
    }
    return true;
}

SrtConnection::SrtConnection(const SrtEndpoint &endpoint, bool sending,
                             const volatile sig_atomic_t *running)
    : endpoint_(endpoint), sending_(sending), running_(running) {
    // Only the epoll is made here; the sockets are opened by connected(), when they are needed.
    epoll_ = srt_epoll_create();
}

SrtConnection::~SrtConnection() {
    if (peer_ != SRT_INVALID_SOCK)
        srt_close(peer_);
    // The listener holds a bare pointer to this object for on_listen, so it must not outlive it.
    if (listener_ != SRT_INVALID_SOCK)
        srt_close(listener_);
    if (epoll_ >= 0)
        srt_epoll_release(epoll_);
}

bool SrtConnection::set_options(SRTSOCKET socket, bool listener_socket) {
    const SrtUrl &url = endpoint_.url;
    // The chain stops at the first option that fails, so the error text at the end belongs to that
    // option. Sockets accepted later inherit these values from the listener. Only a sender blocks
    // on sending, up to the send time-out; receiving does not block.
    bool ok = set_flag(socket, SRTO_TRANSTYPE, SRTT_LIVE) &&
              set_flag(socket, SRTO_LATENCY, url.latency_ms) &&
              set_flag(socket, SRTO_PEERLATENCY, url.latency_ms) &&
              set_flag(socket, SRTO_RCVLATENCY, url.latency_ms) &&
              set_flag(socket, SRTO_CONNTIMEO, CONNECT_TIMEOUT_MS) &&
              set_flag(socket, SRTO_RCVSYN, false) && set_flag(socket, SRTO_SNDSYN, sending_) &&
              set_flag(socket, SRTO_SNDTIMEO, SEND_TIMEOUT_MS);
    if (!sending_) {
        const int64_t bytes = srt_receive_buffer_bytes(url);
        // The flight window counts packets: 1456000 bytes make 1000 payloads, plus one for a
        // remainder. It is set before the buffer because libsrt limits the receive buffer to this
        // window.
        const int packets = static_cast<int>(bytes / LIVE_PAYLOAD) + 1;
        ok = ok && set_flag(socket, SRTO_FC, std::max(packets, 32)) &&
             set_flag(socket, SRTO_RCVBUF, static_cast<int>(bytes));
    }
    // The DSCP fills the upper six bits of the TOS byte: 46 becomes 184.
    if (endpoint_.dscp >= 0)
        ok = ok && set_flag(socket, SRTO_IPTOS, endpoint_.dscp << 2);
    if (url.mode == SrtMode::rendezvous)
        ok = ok && set_flag(socket, SRTO_RENDEZVOUS, true);
    if (url.pbkeylen != 0)
        ok = ok && set_flag(socket, SRTO_PBKEYLEN, url.pbkeylen);
    const char *secret = endpoint_.passphrase.text;
    if (secret[0] != '\0')
        ok = ok && srt_setsockflag(socket, SRTO_PASSPHRASE, secret,
                                   static_cast<int>(strlen(secret))) == 0;
    // Only the calling side sends a stream id; a listener compares it in on_listen instead.
    if (!listener_socket && url.streamid[0] != '\0')
        ok = ok && srt_setsockflag(socket, SRTO_STREAMID, url.streamid,
                                   static_cast<int>(strlen(url.streamid))) == 0;
    if (!ok)
        srt_say("SRT: cannot set the socket options of the URL: %s", srt_getlasterror_str());
    return ok;
}

// Sleeps in steps of at most WAIT_STEP_MS towards a fixed end, so a stop is noticed within about
// one step and the steps add no drift. False means that the stop came.
bool SrtConnection::pause_ms(int milliseconds) {
    const int64_t end = monotonic_ns() + int64_t{milliseconds} * 1000000;
    for (int64_t now = monotonic_ns(); now < end && *running_ != 0; now = monotonic_ns())
        sleep_until_ns(std::min(end, now + int64_t{WAIT_STEP_MS} * 1000000));
    return *running_ != 0;
}

// A name that does not resolve yet is a network that is not up yet.
bool SrtConnection::resolve(sockaddr_in &address) {
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint_.url.port);
    const char *host = endpoint_.url.host;
    if (host[0] == '\0')
        return true;
    if (inet_pton(AF_INET, host, &address.sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const int error = getaddrinfo(host, nullptr, &hints, &found);
    if (error != 0 || found == nullptr) {
        srt_say("SRT: cannot resolve %s (%s); trying again", host, gai_strerror(error));
        return false;
    }
    // The first address found is taken, copied before the list is freed. Each attempt resolves
    // afresh, so a changed address is picked up at the next one.
    address.sin_addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

int SrtConnection::on_listen(void *self, SRTSOCKET, int, const sockaddr *peer,
                             const char *streamid) {
    auto &connection = *static_cast<SrtConnection *>(self);
    char name[64];
    name_of(peer, name);
    const auto *in = reinterpret_cast<const sockaddr_in *>(peer);
    const uint32_t from = connection.endpoint_.from_address;
    const char *wanted = connection.endpoint_.url.streamid;
    const char *refusal = nullptr;
    // The first reason that applies is the one reported. A from address of 0 or an empty wanted
    // stream id switches its check off.
    if (connection.busy_.load())
        refusal = "a sender is connected already";
    else if (from != 0 && (peer->sa_family != AF_INET || in->sin_addr.s_addr != from))
        refusal = "not the sender of --from";
    else if (wanted[0] != '\0' && (streamid == nullptr || strcmp(streamid, wanted) != 0))
        refusal = "another streamid";
    if (refusal == nullptr) {
        srt_note_caller(name);
        return 0;
    }
    // At most 40 characters of the caller's stream id are printed; the dots show that it was cut.
    srt_say("SRT: caller %s refused: %s (streamid '%.40s%s')", name, refusal,
            streamid != nullptr ? streamid : "",
            streamid != nullptr && strlen(streamid) > 40 ? "..." : "");
    return -1;
}

bool SrtConnection::open_listener(bool &fatal) {
    sockaddr_in local{};
    if (!resolve(local))
        return false;
    // Replaces whatever address resolve() filled in; the family and the port remain.
    local.sin_addr.s_addr = endpoint_.bind_address;
    listener_ = srt_create_socket();
    if (listener_ == SRT_INVALID_SOCK || !set_options(listener_, true)) {
        // Options that are refused now would be refused at each retry, so the caller gives up.
        fatal = true;
        return false;
    }
    if (srt_bind(listener_, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0 ||
        srt_listen(listener_, 1) != 0) {
        // The address of --bind may not be there yet: tried again.
        const int error = srt_getlasterror(nullptr);
        srt_say("SRT: cannot listen on port %u: %s", static_cast<unsigned>(endpoint_.url.port),
                srt_getlasterror_str());
        srt_close(listener_);
        listener_ = SRT_INVALID_SOCK;
        // Waiting cures neither of these two errors; after others, connected() pauses and opens
        // the listener again. The code was read before srt_close, which could replace it.
        fatal = error == SRT_EDUPLISTEN || error == SRT_EINVPARAM;
        return false;
    }
    srt_listen_callback(listener_, on_listen, this);
    const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
    srt_epoll_add_usock(epoll_, listener_, &events);
    srt_say("SRT: listening on port %u", static_cast<unsigned>(endpoint_.url.port));
    return true;
}

SRTSOCKET SrtConnection::accept_one() {
    SRTSOCKET ready[1];
    int ready_count = 1;
    // Waits one step at most, so that connected() can look at *running_ between two waits; a
    // time-out simply means nobody has called yet.
    if (srt_epoll_wait(epoll_, ready, &ready_count, nullptr, nullptr, WAIT_STEP_MS, nullptr,
                       nullptr, nullptr, nullptr) <= 0)
        return SRT_INVALID_SOCK;
    sockaddr_storage peer{};
    int length = sizeof peer;
    const SRTSOCKET accepted = srt_accept(listener_, reinterpret_cast<sockaddr *>(&peer), &length);
    if (accepted != SRT_INVALID_SOCK)
        name_of(reinterpret_cast<const sockaddr *>(&peer), peer_name_);
    return accepted;
}

SRTSOCKET SrtConnection::call_once(bool &fatal) {
    sockaddr_in remote{};
    if (!resolve(remote))
        return SRT_INVALID_SOCK;
    const SRTSOCKET socket = srt_create_socket();
    if (socket == SRT_INVALID_SOCK || !set_options(socket, false)) {
        fatal = true;
        return SRT_INVALID_SOCK;
    }
    // Blocking only for the handshake, which the connect time-out bounds.
    set_flag(socket, SRTO_RCVSYN, true);
    // In a rendezvous both sides use the same port, so the local port copies the remote one. A
    // plain caller with a bind address keeps port 0 and gets a free port from the system.
    if (endpoint_.url.mode == SrtMode::rendezvous || endpoint_.bind_address != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = endpoint_.bind_address;
        if (endpoint_.url.mode == SrtMode::rendezvous)
            local.sin_port = remote.sin_port;
        srt_bind(socket, reinterpret_cast<const sockaddr *>(&local), sizeof local);
    }
    if (srt_connect(socket, reinterpret_cast<const sockaddr *>(&remote), sizeof remote) != 0) {
        const int reason = srt_getrejectreason(socket);
        // An absent peer is reported once per search, but a passphrase mismatch at each attempt,
        // because waiting does not cure it.
        if (!said_waiting_ || reason == SRT_REJ_BADSECRET || reason == SRT_REJ_UNSECURE)
            srt_say("SRT: cannot connect to %s:%u: %s (%s); trying again", endpoint_.url.host,
                    static_cast<unsigned>(endpoint_.url.port), srt_getlasterror_str(),
                    srt_rejectreason_str(reason));
        said_waiting_ = true;
        srt_close(socket);
        return SRT_INVALID_SOCK;
    }
    // Back to the non-blocking receive that set_options had chosen.
    set_flag(socket, SRTO_RCVSYN, false);
    name_of(reinterpret_cast<const sockaddr *>(&remote), peer_name_);
    return socket;
}

SRTSOCKET SrtConnection::connected(bool &fatal) {
    fatal = false;
    while (peer_ == SRT_INVALID_SOCK && *running_ != 0) {
        if (endpoint_.url.mode == SrtMode::listener) {
            if (listener_ == SRT_INVALID_SOCK && !open_listener(fatal)) {
                if (fatal || !pause_ms(FIRST_BACKOFF_MS))
                    return SRT_INVALID_SOCK;
                continue;
            }
            peer_ = accept_one();
        } else {
            peer_ = call_once(fatal);
            if (fatal)
                return SRT_INVALID_SOCK;
            if (peer_ == SRT_INVALID_SOCK) {
                // The result can be ignored, since the loop condition looks at *running_ next.
                // Each failed call doubles the following pause up to LAST_BACKOFF_MS.
                pause_ms(backoff_ms_);
                backoff_ms_ = std::min(backoff_ms_ * 2, LAST_BACKOFF_MS);
                continue;
            }
        }
    }
    if (peer_ == SRT_INVALID_SOCK)
        return SRT_INVALID_SOCK;
    // The exchange yields false only for a new peer, so repeated calls with a live peer return it
    // without another message, and the back-off starts afresh for the next search.
    if (!busy_.exchange(true)) {
        backoff_ms_ = FIRST_BACKOFF_MS;
        said_waiting_ = false;
        srt_say("SRT: connected to %s", peer_name_);
    }
    return peer_;
}

void SrtConnection::drain(int most_ms) {
    for (int waited = 0; peer_ != SRT_INVALID_SOCK && waited < most_ms; waited += 10) {
        size_t bytes = 0;
        // The count of blocks comes back; a negative one is an error.
        if (srt_getsndbuffer(peer_, nullptr, &bytes) < 0)
            return;
        if (bytes == 0) {
            // An empty buffer does not mean that the peer has played the data out, so one more
            // latency passes before the caller may close. This pause comes on top of most_ms.
            pause_ms(endpoint_.url.latency_ms + WAIT_STEP_MS);
            return;
        }
        pause_ms(10);
    }
}

void SrtConnection::drop(const char *why) {
    if (peer_ == SRT_INVALID_SOCK)
        return;
    srt_say("SRT: %s %s", peer_name_, why);
    srt_close(peer_);
    peer_ = SRT_INVALID_SOCK;
    // Cleared last, so on_listen refuses new callers until the old peer is closed.
    busy_.store(false);
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build reports leaks at exit. libsrt (1.5.1) leaves one OpenSSL
// cipher context of an encrypted connection unfreed however it is closed;
// what our own code allocates is still reported.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libcrypto.so\n";
}
#endif
