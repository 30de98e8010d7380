// Test support: recording fakes of the compression engine's device roles.
#pragma once

#include <atomic>

#include "engines/CompressionRoles.h"

namespace qm::test {

class FakeActuator : public BaseActuator {
public:
    std::atomic<bool>* ReadyFlag() override { return &ready; }
    std::atomic<bool> ready{true};
};

}  // namespace qm::test
