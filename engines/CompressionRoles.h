// The device roles of the compression engine: narrow interfaces over the devices that play
// them, so the engine's steps are tested against recording fakes.
#pragma once

#include <atomic>

namespace qm {

// The motion device: the device that moves the beam's base.
class BaseActuator {
public:
    virtual ~BaseActuator() = default;
    // The flag the position read-back clears and the manual-control worker sets again once it
    // has read all six positions; null for a device that keeps none.
    virtual std::atomic<bool>* ReadyFlag() { return nullptr; }
};

}  // namespace qm
