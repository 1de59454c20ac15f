// /dev/tsdma0, the driver's input device: bytes written go to the capture file,
// optionally paced at a modelled device rate (BOARDSIM_TSDMA_RATE, bit/s).
#include "models/tsdma_model.h"

#include "driver/offload_receiver.h"
#include "interpose/real_libc.h"
#include "state/faults.h"
#include "state/settings.h"
#include "state/state_dir.h"
#include "tsdma.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

namespace boardsim {
namespace {

// Takes data on two routes: write() passes a caller's bytes to its backing descriptor, and an
// accepted socket hand-over starts a receiver with its own descriptor of the same capture file.
// Written bytes are charged to a pacer afterwards, which holds the caller until the modelled rate
// has caught up. One model instance serves every open, so descriptors share the receiver and the
// pacing total.
inline constexpr const char *RATE_VARIABLE = "BOARDSIM_TSDMA_RATE";

// Holds every writer to the modelled rate, measured from its first write.
class DevicePacer {
  public:
    void account(size_t bytes) {
        const double rate = rate_.value();
        // Without a positive rate, bytes are not counted and the clock is not started.
        if (rate <= 0.0)
            return;
        timespec deadline{};
        {
            // Held only for the sums: the sleep comes after release, so other writers can add
            // their bytes meanwhile.
            std::lock_guard guard(lock_);
            if (!started_) {
                clock_gettime(CLOCK_MONOTONIC, &start_);
                started_ = true;
            }
            total_bytes_ += bytes;
            // Using the running total keeps late wake-ups from adding up. At 8000000 bit/s,
            // 1500000 bytes give 1.5 s; if the start has 700000000 ns, the sum of 1200000000 ns
            // carries one second and leaves 200000000 ns.
            const double seconds = static_cast<double>(total_bytes_) * 8.0 / rate;
            const auto whole = static_cast<time_t>(seconds);
            long nanoseconds =
                start_.tv_nsec + static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
            deadline.tv_sec = start_.tv_sec + whole + nanoseconds / 1000000000L;
            deadline.tv_nsec = nanoseconds % 1000000000L;
        }
        // The deadline is absolute, so a sleep interrupted by a signal resumes without growing
        // longer.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }

  private:
    NumberSetting rate_{RATE_VARIABLE};
    std::mutex lock_;
    bool started_ = false;
    timespec start_{};
    unsigned long long total_bytes_ = 0;
};

class TsdmaInput final : public TsdmaModel {
  public:
    // offload_ is not yet constructed when the base constructor runs, which may therefore bind to
    // it but not use it.
    TsdmaInput() : TsdmaModel("tsdma0", "/dev/tsdma0", TSDMA_SET_SOCKET, offload_) {}

    int open_device(const char *, int flags) override {
        if (const int error = fault("open")) {
            errno = error;
            return -1;
        }
        const int access = flags & O_ACCMODE;
        // Read-write opens become write-only too. O_APPEND keeps concurrent writers from
        // overwriting each other, and dropping flags such as O_TRUNC preserves earlier captures.
        const int backing_flags = (access == O_RDONLY ? O_RDONLY : O_WRONLY | O_APPEND) |
                                  (flags & (O_CLOEXEC | O_NONBLOCK));
        return open_backing_file(TSDMA0_CAPTURE, backing_flags);
    }

    ssize_t write(int fd, const void *buffer, size_t count) override {
        if (const int error = fault("write")) {
            errno = error;
            return -1;
        }
        // A short write takes half of what was offered, as a full device FIFO would.
        if (fault("short_write") != 0)
            count /= 2;
        const ssize_t written = real::write(fd, buffer, count);
        // Only bytes actually taken cost time; a failed or empty write returns unpaced.
        if (written > 0)
            pacer_.account(static_cast<size_t>(written));
        return written;
    }

  protected:
    int set_socket(void *argument) override {
        TsdmaSocketRequest request;
        memcpy(&request, argument, sizeof request);
        return hand_over({request.enable, request.rtp, request.source, request.media_socket,
                          request.fec_sockets},
                         " option_m=" + std::to_string(request.option_m), [&] {
                             // Opened separately from the caller's descriptor, which may be
                             // read-only.
                             const int capture =
                                 open_backing_file(TSDMA0_CAPTURE, O_WRONLY | O_APPEND | O_CLOEXEC);
                             if (capture < 0)
                                 return -1;
                             OffloadSockets sockets;
                             sockets.media = request.media_socket;
                             sockets.fec[0] = request.fec_sockets[0];
                             sockets.fec[1] = request.fec_sockets[1];
                             sockets.rtp = request.rtp != 0;
                             offload_.start(sockets, capture);
                             return 0;
                         });
    }

  private:
    OffloadReceiver offload_;
    DevicePacer pacer_;
};

} // namespace

DeviceModel &tsdma_input_model() {
    // Never destroyed: a receiving thread may still run while the process exits.
    static auto *model = new TsdmaInput;
    return *model;
}

} // namespace boardsim
