// The TS DMA driver's devices: what the input and the monitor device share.
#pragma once

#include "device_model.h"

#include <string>

namespace boardsim {

class TsdmaDevice : public DeviceModel {
  public:
    TsdmaDevice(const char *name, const char *path) : name_(name), path_(path) {}
    const char *name() const override { return name_; }
    bool handles_path(const char *path) const override;
    int ioctl(int fd, unsigned long request, void *argument) override;

  protected:
    // Requests particular to one device; answer ENOTTY for unknown codes.
    virtual int device_ioctl(int fd, unsigned request, void *argument) = 0;
    virtual void clear_channel_stats() {}
    // Returns the fault's error number for request `what`, counting the call.
    int fault(const char *what) const;
    void log_event(const std::string &text) const;

  private:
    const char *name_;
    const char *path_;
};

} // namespace boardsim
