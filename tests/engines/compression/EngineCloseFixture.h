// Test support: a compression engine whose second-generation controller (a pty simulator) has a
// motor that never reports its stop, and a move time-out far away, so that only closing the
// test ends a wait for the motion's end. Shared by the engine's close test and the program's
// Exit test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engines/compression/CollectTessivaneCrimble.h"
#include "platform/ProfileStore.h"
#include "tests/devices/TestControllers.h"
#include "tests/engines/shared/EngineFixture.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/sim/Gen2Simulator.h"

namespace qm::test {

class EngineCloseFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        HardwareIdentity::Reset();
        ASSERT_TRUE(simulator.Start()) << simulator.Error();
        simulator.InstallControllerModel();
        simulator.InstallMotorModel();
        // A motor that never reports its stop, and a move time-out far away.
        simulator.SetHandler(sim::Gen2Key::Command('\\'),
                             [](const sim::Gen2Frame&) { return sim::Gen2Answer::Line("1"); });
        ASSERT_TRUE(AppProfile().WriteInt("Tessivane", "MoveTimeoutS", 1000000));
        auto device = std::make_unique<TestGen2>();
        gen2 = device.get();
        ASSERT_EQ(gen2->OpenPort(simulator.Port()), 0);
        engine->devices.emplace(0, std::move(device));
        engine->runtime.AttachDevices(engine->devices);
    }
    void TearDown() override
    {
        engine.reset();
        simulator.Stop();
        HardwareIdentity::Reset();
    }
    // Command frames of this opcode the controller received.
    int Count(char opcode) const
    {
        int n = 0;
        for (const sim::Gen2Frame& frame : simulator.Gen2Frames()) {
            n += frame.kind == sim::Gen2FrameKind::Command && frame.opcode == opcode ? 1 : 0;
        }
        return n;
    }
    static constexpr const char* kCutShortLine =
        "tvGen2: the wait for the motion's end cut short, the test is closing\n";

    ProfileFolder profiles;
    LockedLogCapture log;
    sim::Gen2Simulator simulator;
    std::unique_ptr<CollectTessivaneCrimble> engine = std::make_unique<CollectTessivaneCrimble>();
    TestGen2* gen2 = nullptr;
};

}  // namespace qm::test
