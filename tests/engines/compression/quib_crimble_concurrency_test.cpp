// The compression worker's loop on the document's thread (Prepare) while the window side's
// thread posts requests into the word, then Execute ends the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engines/compression/CollectTessivaneCrimble.h"
#include "engines/compression/QuibControlTessivaneCrimble.h"
#include "tests/engines/shared/DeadlineWait.h"
#include "tests/engines/shared/EngineFixture.h"
#include "tests/engines/compression/FakeRoles.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/engines/compression/quib_crimble_fakes.h"

namespace qm {
namespace {

// Drives the engine's request interface from the test's thread while Prepare runs its loop on
// another, with fakes standing in for the devices. Each round posts jogs, a pause, a snap, a zoom
// change and an actuator reset, waiting for the effect or the end of a request where the next step
// depends on it. A final execute request makes Prepare return 1. The fakes are declared before the
// engine, so they outlive it.
TEST(QuibCrimbleConcurrency, RequestsFromTheWindowSideWhileTheWorkerTicks)
{
    test::ProfileFolder profiles;
    test::LockedLogCapture log;
    test::FakeManualDevices devices;
    test::FakeActuator actuator;
    test::FakeController controller;
    test::FakeHeater heater;
    auto engine = std::make_unique<CollectTessivaneCrimble>();
    engine->hardwareFamily = 1;
    engine->motionSubtype = 1;
    engine->manualDevicesMaker = devices.Maker(false, true, false);
    engine->motionDevice.store(&actuator);
    engine->controllerDevice = &controller;
    engine->temperatureDevice = &heater;

    auto prepared = std::async(std::launch::async, [&] { return engine->Prepare(); });
    // Requests are posted only once the loop reports that it is running.
    ASSERT_TRUE(test::WaitUntil([&] { return engine->runtime.LoopRunning(); }, 10000));

    auto count = [&](const char* prefix) { return devices.Entries(prefix).size(); };
    // The window side posts nothing over a long request: it waits for its end, as the panel's
    // and the menu's controls are off meanwhile.
    auto done = [&] { return test::WaitUntil([&] { return engine->LongRequest() == 0; }); };
    for (int round = 0; round < 20; ++round) {
        // The log keeps growing over the rounds, so the counts are taken before the jog, and the
        // waits look for an increase rather than a fixed number.
        const size_t starts = count("board start");
        const size_t stops = count("board stop");
        engine->RequestJogAxis2(round % 2 == 0, 3);
        ASSERT_TRUE(test::WaitUntil([&] { return count("board start") > starts; }));
        engine->RequestPause();
        EXPECT_TRUE(engine->WaitForPause(10000));
        // The pause has to be ended here, before the next jog is posted and its stop awaited.
        engine->EndPause();
        engine->RequestJogAxis2(true, 0);
        ASSERT_TRUE(test::WaitUntil([&] { return count("board stop") > stops; }));
        engine->RequestJogAxes1And4(true, 2);
        EXPECT_TRUE(engine->RequestSnapImages());  // no camera: nothing
        ASSERT_TRUE(done());
        // Each change starts where the last one ended, wrapping after 5: round 4 goes from 4 to 5,
        // round 5 from 5 to 0, round 6 from 0 to 1.
        EXPECT_TRUE(engine->RequestZoomChange(round % 6, (round + 1) % 6));
        ASSERT_TRUE(done());
        EXPECT_TRUE(engine->RequestResetActuators());
        ASSERT_TRUE(done());
        EXPECT_TRUE(engine->RequestJogAxes1And4(true, 0));
    }
    ASSERT_TRUE(engine->RequestPositionReadback());
    // Posted without waiting for the readback; the six position entries checked below show that it
    // was still carried out before Prepare returned.
    engine->RequestExecute();
    ASSERT_EQ(prepared.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(prepared.get(), 1);
    EXPECT_EQ(devices.Entries("board position").size(), 6u);
    EXPECT_TRUE(actuator.ready.load());
    EXPECT_FALSE(devices.Entries("board start").empty());
    engine.reset();
}

}  // namespace
}  // namespace qm
