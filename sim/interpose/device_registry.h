// Which simulated device a path or a descriptor belongs to: how the entry
// points decide between a model and the C library.
#pragma once

#include "models/device_model.h"

namespace boardsim {

// The model for an open of `path`, or null.
DeviceModel *model_for_path(const char *path);
// The model behind descriptor `fd`, or null for any other descriptor.
DeviceModel *model_for_fd(int fd);
// Records that `fd` (just opened by `model`) is one of its devices.
void remember_device(int fd, DeviceModel *model);

} // namespace boardsim
