// The TS DMA driver's devices: what the input and the monitor device share.
#pragma once

#include "driver/hand_over_channel.h"
#include "models/device_model.h"
#include "tsdma.h"

#include <cstdint>
#include <string>

namespace boardsim {

class TsdmaModel : public DeviceModel {
  public:
    TsdmaModel(const char *name, const char *path, unsigned set_socket_code,
               HandOverChannel &channel)
        : name_(name), path_(path), set_socket_code_(set_socket_code), channel_(channel) {}
    const char *name() const override { return name_; }
    bool handles_path(const char *path) const override;
    int ioctl(int fd, unsigned long request, void *argument) override;

  protected:
    // The fields that both devices' hand-over records carry.
    struct HandOver {
        int32_t enable;
        int32_t rtp;
        int32_t source;
        int32_t media_socket;
        const int32_t (&fec_sockets)[2];
    };

    // The device's socket hand-over: its own record, read by the device.
    virtual int set_socket(void *argument) = 0;
    // The steps every hand-over takes: the event (with `details` after the
    // source), the fault point, a take-back, the busy and socket checks; then
    // `start()` hands the sockets to the channel and returns 0 or fails.
    template <typename Start>
    int hand_over(const HandOver &request, const std::string &details, Start &&start) {
        if (const int error = check_hand_over(request, details))
            return error < 0 ? 0 : fail(error);
        return start();
    }

    // Returns the fault's error number for request `what`, counting the call.
    int fault(const char *what) const;
    void log_event(const std::string &text) const;
    static int fail(int error);
    // " media=... fec1=... fec2=..." for the event log: "fd@port" of a bound
    // socket, "fd>address:port" of a connected one, or "-1".
    static std::string describe_sockets(int media, const int32_t (&fec)[2]);
    // 0 when the media socket and every FEC socket that is not -1 are UDP
    // sockets, else the error number the request fails with.
    static int check_sockets(int media, const int32_t (&fec)[2]);

  private:
    // 0 to go on with the hand-over, -1 when it is done (a take-back), or
    // the error number it fails with.
    int check_hand_over(const HandOver &request, const std::string &details);

    const char *name_;
    const char *path_;
    unsigned set_socket_code_;
    HandOverChannel &channel_;
};

} // namespace boardsim
