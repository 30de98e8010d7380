// The real board controller, inside a compression engine, on its simulator over a pty: the
// tool dialogs' tests that send to the board.
#pragma once

#include <gtest/gtest.h>
#include <memory>

#include "engines/compression/CollectTessivaneCrimble.h"
#include "tests/app/shared/AppFakes.h"
#include "tests/devices/board/TolvexFixture.h"

namespace qm::test {

// Brings up the simulator, finds the controller on its port, opens it and hands it to the engine
// through devices[1], so that a dialog working on document sends over a serial link to the
// simulated board. The engine owns the controller; board is a plain pointer for the tests' own use
// and ends with the engine. The steps of SetUp depend on each other in that order, and a failed
// one ends it early.
class BoardOverPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Start()) << sim.Error();
        SetExecutableDirOverride(dir.Path());
        auto owned = std::make_unique<CTolvexController>();
        board = owned.get();
        ASSERT_TRUE(DetectOnPort(*board, sim.Port()));
        engine = std::make_unique<CollectTessivaneCrimble>();
        engine->devices[1] = std::move(owned);
        engine->hardwareFamily = 1;
        ASSERT_EQ(board->Open(), 1);
        // Drops the traffic of detection and opening, so that a test finds what its dialog sent.
        sim.ClearReceived();
        document.collection = engine.get();
    }
    void TearDown() override
    {
        // The controller goes with the engine while the simulator still runs, so closing has a
        // live peer.
        engine.reset();
        sim.Stop();
        SetExecutableDirOverride({});
    }

    ScopedSerialTimeouts timeouts{SerialTimeoutSettings{200, 20, 1000, 2000}};
    RecordingPrompts prompts;
    ScopedPrompts promptScope{prompts};
    test::PauseClock clock;
    ScopedClockOverride clockScope{clock};
    test::TempDir dir;
    sim::TolvexSimulator sim;
    std::unique_ptr<CollectTessivaneCrimble> engine;
    CTolvexController* board = nullptr;
    test::StandInDocument document;
};

}  // namespace qm::test
