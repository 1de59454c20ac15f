// A sink for the simulated driver's receive buffer that counts what it is
// handed and traps on a payload larger than a slot.
#pragma once

#include "driver/media_sequencer.h"

namespace fuzzing {

class DeliveryCounter : public boardsim::MediaSequencer::Sink {
  public:
    void deliver(const uint8_t *, size_t length) override {
        if (length > boardsim::MediaSequencer::MAX_PAYLOAD)
            __builtin_trap();
        ++delivered;
    }
    size_t delivered = 0;
};

} // namespace fuzzing
