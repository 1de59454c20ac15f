// The TS DMA driver's devices: what the input and the monitor device share.
#pragma once

#include "device_model.h"
#include "tsdma.h"

#include <cstdint>
#include <string>

namespace boardsim {

class TsdmaDevice : public DeviceModel {
  public:
    TsdmaDevice(const char *name, const char *path) : name_(name), path_(path) {}
    const char *name() const override { return name_; }
    bool handles_path(const char *path) const override;
    int ioctl(int fd, unsigned long request, void *argument) override;

  protected:
    // The device's socket hand-over (its own request code and record).
    virtual unsigned set_socket_code() const = 0;
    virtual int set_socket(void *argument) = 0;
    virtual void read_channel_stats(TsdmaChannelStats &stats) = 0;
    virtual void read_global_stats(TsdmaGlobalStats &stats) = 0;
    virtual void clear_channel_stats() = 0;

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
    const char *name_;
    const char *path_;
};

} // namespace boardsim
