// The SRT functions the program calls, forwarded to libsrt as loaded at run
// time. Each definition keeps the declaration of <srt/srt.h>, which the
// compiler holds it to; the pointer each one calls has the type of that
// declaration.
#include "srt_library.h"

#include "srt_api.h"
#include "srt_log.h"

#include <dlfcn.h>
#include <stdlib.h>

#ifndef TSBOARD_SRT_SONAME
#define TSBOARD_SRT_SONAME "libsrt.so.1.5" // the build sets the one of its libsrt
#endif

namespace {

// X(name) for every libsrt function called.
#define TSBOARD_SRT_FUNCTIONS(X)                                                                   \
    X(srt_startup)                                                                                 \
    X(srt_cleanup)                                                                                 \
    X(srt_create_socket)                                                                           \
    X(srt_bind)                                                                                    \
    X(srt_listen)                                                                                  \
    X(srt_accept)                                                                                  \
    X(srt_listen_callback)                                                                         \
    X(srt_connect)                                                                                 \
    X(srt_close)                                                                                   \
    X(srt_setsockflag)                                                                             \
    X(srt_sendmsg)                                                                                 \
    X(srt_recvmsg)                                                                                 \
    X(srt_getlasterror_str)                                                                        \
    X(srt_getlasterror)                                                                            \
    X(srt_bstats)                                                                                  \
    X(srt_epoll_create)                                                                            \
    X(srt_epoll_add_usock)                                                                         \
    X(srt_epoll_remove_usock)                                                                      \
    X(srt_epoll_wait)                                                                              \
    X(srt_epoll_release)                                                                           \
    X(srt_setloglevel)                                                                             \
    X(srt_setloghandler)                                                                           \
    X(srt_getsndbuffer)                                                                            \
    X(srt_getrejectreason)                                                                         \
    X(srt_rejectreason_str)

// One pointer for each name of the list above, null until load_srt_library fills it. A libsrt
// function newly called needs both an entry in the list and a forwarder below; a forwarder without
// its entry does not compile.
struct Functions {
// For srt_bind this gives `decltype(&::srt_bind) srt_bind = nullptr;`. The leading :: picks the
// global declaration, not the member of the same name being declared.
#define TSBOARD_SRT_POINTER(name) decltype(&::name) name = nullptr;
    TSBOARD_SRT_FUNCTIONS(TSBOARD_SRT_POINTER)
#undef TSBOARD_SRT_POINTER
};

// Filled once, from the main thread, before any SRT thread exists; never
// unloaded, since libsrt's own threads may outlive every caller.
Functions srt;
// Set last, once every function is found, so a failed load leaves it false and a later call starts
// over. It is a plain bool because only the main thread loads.
bool loaded = false;

// The library's name. TSBOARD_SRT_LIBRARY is a hook for the tests only, which
// load a missing or a wrong library through it to see the start fail.
const char *library_name() {
    // secure_getenv gives null in a set-user-ID or similarly privileged process, so there the
    // environment cannot choose which library is loaded.
    const char *name = secure_getenv("TSBOARD_SRT_LIBRARY");
    return name != nullptr && name[0] != '\0' ? name : TSBOARD_SRT_SONAME;
}

// Pointer is deduced from the field passed in, so the cast gives each function the type of its own
// declaration. On a missing symbol the field is left as it was.
template <typename Pointer> bool find(void *library, const char *name, Pointer &pointer) {
    void *found = dlsym(library, name);
    if (found == nullptr)
        return false;
    pointer = reinterpret_cast<Pointer>(found);
    return true;
}

} // namespace

// Opens the library, looks up the whole list into a local table, then publishes the table and the
// flag. A repeated call after success returns at once.
bool load_srt_library() {
    if (loaded)
        return true;
    const char *file = library_name();
    // RTLD_NOW resolves the library's own dependencies here, so a broken one fails with a message
    // instead of in the middle of a stream. RTLD_LOCAL keeps its symbols, which have the same
    // names as the forwarders below, out of the global scope.
    void *library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        srt_say("SRT: cannot load the SRT library %s: %s", file, dlerror());
        return false;
    }
    // Filled in place of `srt`, so that a library lacking one function never leaves the shared
    // table half set.
    Functions found;
// Each use looks up one name, `#name` being its text and `found.name` its field. The return leaves
// load_srt_library itself at the first name missing. dlerror must be read before dlclose, which
// may replace its text.
#define TSBOARD_SRT_FIND(name)                                                                     \
    if (!find(library, #name, found.name)) {                                                       \
        srt_say("SRT: the SRT library %s lacks " #name ": %s", file, dlerror());                   \
        dlclose(library);                                                                          \
        return false;                                                                              \
    }
    TSBOARD_SRT_FUNCTIONS(TSBOARD_SRT_FIND)
#undef TSBOARD_SRT_FIND
    srt = found;
    // The handle is not kept: without a dlclose the library stays mapped, and the pointers stay
    // valid until the process ends.
    loaded = true;
    return true;
}

extern "C" {

// Like all the forwarders, this goes through the table, so the member is called and not this
// function again. Before load_srt_library has succeeded the pointer is null.
int srt_startup(void) {
    return srt.srt_startup();
}
int srt_cleanup(void) {
    return srt.srt_cleanup();
}
SRTSOCKET srt_create_socket(void) {
    return srt.srt_create_socket();
}
int srt_bind(SRTSOCKET u, const struct sockaddr *name, int namelen) {
    return srt.srt_bind(u, name, namelen);
}
int srt_listen(SRTSOCKET u, int backlog) {
    return srt.srt_listen(u, backlog);
}
SRTSOCKET srt_accept(SRTSOCKET u, struct sockaddr *addr, int *addrlen) {
    return srt.srt_accept(u, addr, addrlen);
}
// libsrt keeps the hook and its opaque pointer and calls them later from a thread of its own, so
// what the pointer refers to must live as long as the listening socket can take callers.
int srt_listen_callback(SRTSOCKET lsn, srt_listen_callback_fn *hook_fn, void *hook_opaque) {
    return srt.srt_listen_callback(lsn, hook_fn, hook_opaque);
}
int srt_connect(SRTSOCKET u, const struct sockaddr *name, int namelen) {
    return srt.srt_connect(u, name, namelen);
}
int srt_close(SRTSOCKET u) {
    return srt.srt_close(u);
}
int srt_setsockflag(SRTSOCKET u, SRT_SOCKOPT opt, const void *optval, int optlen) {
    return srt.srt_setsockflag(u, opt, optval, optlen);
}
int srt_sendmsg(SRTSOCKET u, const char *buf, int len, int ttl, int inorder) {
    return srt.srt_sendmsg(u, buf, len, ttl, inorder);
}
int srt_recvmsg(SRTSOCKET u, char *buf, int len) {
    return srt.srt_recvmsg(u, buf, len);
}
// The text belongs to libsrt and speaks of the calling thread's last error, so it is to be read
// before another SRT call on that thread.
const char *srt_getlasterror_str(void) {
    return srt.srt_getlasterror_str();
}
int srt_getlasterror(int *errno_loc) {
    return srt.srt_getlasterror(errno_loc);
}
int srt_bstats(SRTSOCKET u, SRT_TRACEBSTATS *perf, int clear) {
    return srt.srt_bstats(u, perf, clear);
}
int srt_epoll_create(void) {
    return srt.srt_epoll_create();
}
int srt_epoll_add_usock(int eid, SRTSOCKET u, const int *events) {
    return srt.srt_epoll_add_usock(eid, u, events);
}
int srt_epoll_remove_usock(int eid, SRTSOCKET u) {
    return srt.srt_epoll_remove_usock(eid, u);
}
// The counts go in as the sizes of the arrays and come back as the number of sockets ready, so a
// caller sets them again before each wait.
int srt_epoll_wait(int eid, SRTSOCKET *readfds, int *rnum, SRTSOCKET *writefds, int *wnum,
                   int64_t msTimeOut, SYSSOCKET *lrfds, int *lrnum, SYSSOCKET *lwfds, int *lwnum) {
    return srt.srt_epoll_wait(eid, readfds, rnum, writefds, wnum, msTimeOut, lrfds, lrnum, lwfds,
                              lwnum);
}
int srt_epoll_release(int eid) {
    return srt.srt_epoll_release(eid);
}
void srt_setloglevel(int ll) {
    srt.srt_setloglevel(ll);
}
// The handler is called from libsrt's threads as well, so it must do its own locking.
void srt_setloghandler(void *opaque, SRT_LOG_HANDLER_FN *handler) {
    srt.srt_setloghandler(opaque, handler);
}
int srt_getsndbuffer(SRTSOCKET sock, size_t *blocks, size_t *bytes) {
    return srt.srt_getsndbuffer(sock, blocks, bytes);
}
int srt_getrejectreason(SRTSOCKET sock) {
    return srt.srt_getrejectreason(sock);
}
const char *srt_rejectreason_str(int id) {
    return srt.srt_rejectreason_str(id);
}

} // extern "C"
